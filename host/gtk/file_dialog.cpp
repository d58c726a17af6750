// File choosers: a GtkFileChooserDialog made on the loop and waited for on
// the calling thread, like the message dialogs; the loop is never blocked.
#include <condition_variable>
#include <mutex>

#include "host/gtk/gtk_backend.h"
#include "host/gtk/util.h"

namespace host::gtk {
namespace {

using Chosen = std::optional<std::vector<std::string>>;

// One answer handed from the loop thread to the thread that asked. `mu` guards `done` and
// `chosen`. The first answer wins: finish() ignores later calls, so the cancellation that
// ~ChooserTicket sends after a real choice changes nothing.
struct ChooserWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Chosen chosen;
  void finish(Chosen c) {
    std::lock_guard lock(mu);
    if (done) return;
    done = true;
    chosen = std::move(c);
    cv.notify_all();
  }
};

// A request that the loop drops unanswered counts as cancelled.
struct ChooserTicket {
  // Destroying the last reference to the ticket answers with "cancelled", so the waiting thread
  // wakes even when the posted request or the dialog goes away without a response. Copying is
  // deleted because a destroyed copy would cancel a request that is still open.
  std::shared_ptr<ChooserWait> wait;
  ChooserTicket() = default;
  ChooserTicket(const ChooserTicket&) = delete;
  ChooserTicket& operator=(const ChooserTicket&) = delete;
  ~ChooserTicket() {
    if (wait) wait->finish(std::nullopt);
  }
};

// The result points into `s`, which must outlive its use. Null stands for an absent text or one
// that is not valid UTF-8; as the length is passed, an embedded NUL also counts as invalid.
const char* valid_text(const std::optional<std::string>& s) {
  return s && g_utf8_validate(s->c_str(), static_cast<gssize>(s->size()), nullptr) ? s->c_str() : nullptr;
}

// Extensions come without a dot: {"png", "jpg"} gives the patterns "*.png" and "*.jpg", and a
// filter without a name is shown as "*.png, *.jpg". The extension "*" stays "*" and matches every
// file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileDialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string shown;
    for (const auto& ext : f.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
      if (!shown.empty()) shown += ", ";
      shown += pattern;
    }
    std::optional<std::string> name = f.name.empty() ? std::optional<std::string>(shown) : f.name;
    const char* text = valid_text(name);
    gtk_file_filter_set_name(filter, text ? text : "");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Where the chooser opens: a folder opens in it; an existing file is
// selected; a save name that does not exist yet is offered in its folder.
void apply_default_path(GtkFileChooser* chooser, const FileDialog& d) {
  if (!d.default_path || d.default_path->empty()) return;
  const std::string& p = *d.default_path;
  if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(p.c_str());
  gchar* base = g_path_get_basename(p.c_str());
  // For a bare name such as "a.txt" g_path_get_dirname returns ".", which is a directory. Without
  // this test the chooser would open in the working directory of the process.
  const bool has_folder = strchr(p.c_str(), '/') != nullptr;
  if (d.mode == FileDialog::Mode::Save) {
    if (has_folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
    // The name field takes UTF-8, while paths are in the file system's encoding. When the
    // conversion fails, no name is proposed.
    gchar* name = g_filename_to_utf8(base, -1, nullptr, nullptr, nullptr);
    if (name) gtk_file_chooser_set_current_name(chooser, name);
    g_free(name);
  } else if (g_file_test(p.c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_select_filename(chooser, p.c_str());
  } else if (has_folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  g_free(folder);
  g_free(base);
}

// Accepting with no path leaves `chosen` empty, the same answer as cancelling. The answer is
// delivered before the handler is disconnected and the dialog destroyed, because those steps may
// free `data`.
void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* ticket = static_cast<std::shared_ptr<ChooserTicket>*>(data);
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    // The list and each string in it belong to the caller, so both are freed here after copying.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
    if (!paths.empty()) chosen = std::move(paths);
  }
  (*ticket)->wait->finish(std::move(chosen));
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_chooser_response), data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_ticket(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ChooserTicket>*>(data); }

// Runs on the loop and returns once the dialog is presented; the answer arrives later in
// on_chooser_response.
void open_chooser(GtkBackend* backend, const FileDialog& d, std::shared_ptr<ChooserTicket> ticket) {
  const bool save = d.mode == FileDialog::Mode::Save;
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = nullptr;
  // The parent is looked up by label only now, on the loop. If that window has gone in the
  // meantime, the chooser opens without a parent and is not modal.
  if (d.parent)
    if (WindowRec* rec = backend->find(*d.parent)) parent = rec->window;
  // `title` may point into this string, so it has to live until the dialog has been created.
  const std::optional<std::string> page_title = d.title ? bounded_title(*d.title) : std::nullopt;
  const char* title = page_title ? page_title->c_str()
                                 : g_dgettext("gtk30", save ? "Save File" : d.directory ? "Select a folder" : "Open File");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, parent, action, g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
      g_dgettext("gtk30", save ? "_Save" : d.directory ? "_Select" : "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Only local files can be picked, so that every choice has a path that get_filenames can return.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, !save && d.multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
  gtk_file_chooser_set_create_folders(chooser, d.can_create_directories);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  add_filters(chooser, d.filters);
  apply_default_path(chooser, d);
  if (parent) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  // The signal connection owns this heap copy of the ticket pointer, and free_ticket deletes it
  // with the closure. A dialog destroyed without a response therefore still ends the wait.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response),
                        new std::shared_ptr<ChooserTicket>(std::move(ticket)), free_ticket, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

Result<std::optional<std::vector<std::string>>> GtkBackend::show_file_dialog(const FileDialog& dialog) {
  // The loop thread would wait here for a dialog that only the loop itself can run.
  if (is_loop_thread()) return Error("a file chooser cannot wait on the event loop");
  auto wait = std::make_shared<ChooserWait>();
  auto ticket = std::make_shared<ChooserTicket>();
  ticket->wait = wait;
  bool posted = post([this, dialog, ticket]() mutable { open_chooser(this, dialog, std::move(ticket)); });
  // The posted function must hold the only remaining ticket. If this thread kept a reference while
  // waiting, a dropped request would never run ~ChooserTicket and the wait would not end. `wait`
  // is held separately and stays valid.
  ticket.reset();
  if (!posted) return Error("the application is closing");
  std::unique_lock lock(wait->mu);
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->chosen;
}

}  // namespace host::gtk
