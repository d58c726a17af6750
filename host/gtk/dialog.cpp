// Message dialogs: a GtkMessageDialog without a parent, made on the loop and
// waited for on the calling thread; the loop is never blocked.
#include <condition_variable>
#include <mutex>

#include "host/gtk/gtk_backend.h"
#include "host/gtk/util.h"

namespace host::gtk {
namespace {

// Shows a message dialog on the loop thread while another thread sleeps until it is answered.
// show_dialog posts open_dialog and waits on a shared DialogWait, which on_response completes with
// the index of the pressed button. The DialogTicket covers the other endings: the posted closure
// holds it first, then the dialog's signal connection, and when the last holder lets go the wait
// ends with -1. open_uri is independent of this and hands a URI to the desktop's default
// application.
struct DialogWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  void finish(int r) {
    std::lock_guard lock(mu);
    // The first answer wins. After button 1 is pressed, the ticket's destructor still calls
    // finish(-1), which must not replace the 1.
    if (done) return;
    done = true;
    result = r;
    cv.notify_all();
  }
};

// Whoever holds the last ticket without an answer answers "none" (-1): a
// request dropped by a stopping loop does not leave its caller waiting.
struct DialogTicket {
  std::shared_ptr<DialogWait> wait;
  DialogTicket() = default;
  // A copy would answer -1 when destroyed, even with the dialog still open; sharing goes through
  // shared_ptr instead.
  DialogTicket(const DialogTicket&) = delete;
  DialogTicket& operator=(const DialogTicket&) = delete;
  ~DialogTicket() {
    if (wait) wait->finish(-1);
  }
};

struct Button {
  std::string label;
  bool mnemonic;  // a translated standard label with its mnemonic
};

// The text comes from GTK's own translation catalogue, and the underscore marks the mnemonic
// letter.
Button standard(const char* label) { return {g_dgettext("gtk30", label), true}; }

// The order is part of the result: a button's position becomes its response id, so YesNoCancel
// answers 0, 1 or 2.
std::vector<Button> buttons_of(const DialogButtons& b) {
  auto custom = [&](std::size_t i, const char* fallback) {
    // A missing or non-UTF-8 label falls back to the standard one. Custom labels have no mnemonic,
    // so an underscore in "save_1" is displayed as it is.
    if (i < b.labels.size() && g_utf8_validate(b.labels[i].c_str(), -1, nullptr)) return Button{b.labels[i], false};
    return standard(fallback);
  };
  using K = DialogButtons::Kind;
  switch (b.kind) {
    case K::Ok: return {standard("_OK")};
    case K::OkCancel: return {standard("_OK"), standard("_Cancel")};
    case K::YesNo: return {standard("_Yes"), standard("_No")};
    case K::YesNoCancel: return {standard("_Yes"), standard("_No"), standard("_Cancel")};
    case K::OkCustom: return {custom(0, "_OK")};
    case K::OkCancelCustom: return {custom(0, "_OK"), custom(1, "_Cancel")};
    case K::YesNoCancelCustom: return {custom(0, "_Yes"), custom(1, "_No"), custom(2, "_Cancel")};
  }
  return {standard("_OK")};
}

gboolean destroy_later(gpointer dialog) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  // Buttons have ids from 0 up; closing the dialog gives a negative response such as
  // GTK_RESPONSE_DELETE_EVENT (-4), which is reported as -1.
  auto* ticket = static_cast<std::shared_ptr<DialogTicket>*>(data);
  (*ticket)->wait->finish(response >= 0 ? response : -1);
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_response), data);
  // Destroyed once the events of the answer (accessibility included) are done with it.
  gtk_widget_hide(GTK_WIDGET(dialog));
  // The extra reference keeps the pointer valid until the idle callback runs; destroy_later
  // releases it.
  g_idle_add(destroy_later, g_object_ref(dialog));
}

// Runs when the signal closure is finalized, so a dialog destroyed without a response also lets go
// of its ticket and wakes the caller.
void free_ticket(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogTicket>*>(data); }

void open_dialog(const MessageDialog& d, std::shared_ptr<DialogTicket> ticket) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  const char* icon_name = "dialog-information";
  if (d.kind == DialogKind::Warning) {
    type = GTK_MESSAGE_WARNING;
    icon_name = "dialog-warning";
  } else if (d.kind == DialogKind::Error) {
    type = GTK_MESSAGE_ERROR;
    icon_name = "dialog-error";
  }
  const char* text = g_utf8_validate(d.text.c_str(), -1, nullptr) ? d.text.c_str() : "";
  // The text is passed as an argument, not as the format, so a percent sign in it stays literal.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_NONE, "%s", text);
  if (d.title)
    if (auto title = bounded_title(*d.title)) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GtkWidget* image = gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
  gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
  gtk_widget_show(image);
#pragma GCC diagnostic pop

  GtkWidget* first = nullptr;
  int index = 0;
  for (const Button& b : buttons_of(d.buttons)) {
    GtkWidget* button = b.mnemonic ? gtk_button_new_with_mnemonic(b.label.c_str())
                                   : gtk_button_new_with_label(b.label.c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, index++);
    gtk_widget_show(button);
    if (!first) first = button;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // The C callback carries only a raw pointer, so the connection owns a heap copy of the
  // shared_ptr.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<DialogTicket>(ticket),
                        free_ticket, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
  if (first) gtk_widget_grab_focus(first);  // Enter chooses the first button
}

}  // namespace

int GtkBackend::show_dialog(const MessageDialog& dialog) {
  if (is_loop_thread()) return -1;  // it would block the loop
  auto wait = std::make_shared<DialogWait>();
  auto ticket = std::make_shared<DialogTicket>();
  ticket->wait = wait;
  bool posted = post([dialog, ticket]() mutable { open_dialog(dialog, std::move(ticket)); });
  // This thread must give up its ticket before waiting; otherwise a dropped request could never
  // release the last one and the wait would not end.
  ticket.reset();
  if (!posted) return -1;
  std::unique_lock lock(wait->mu);
  // The predicate handles spurious wake-ups and an answer that arrived before the wait began.
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->result;
}

// Success means that the launch was accepted, not that the application has shown the URI.
Status GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Error("failed to open " + uri + ": " + message);
  }
  return {};
}

}  // namespace host::gtk
