// Downloads: the save dialog, the partial file and the move into place.
//
// WebKit raises download-started on the web context for every response that
// becomes a download (an attachment, a type it cannot show), from any frame.
// decide-destination is answered later: the transfer waits until the player
// has chosen a file in a save dialog (the dialog runs on the event loop
// without a nested loop, so every window stays live meanwhile) or is
// cancelled when the player declines. The chosen file is not written to: the
// data goes to a fresh "<name>.<random>.part" in the same folder, which WebKit
// may not overwrite, and which is renamed onto the chosen name once the
// transfer has finished. Only one save dialog is open at a time; a download
// that a page starts while the player is being asked is cancelled.
#include "host/gtk/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {
namespace {

// WebKit writes a download to "<destination>.wkdownload" and moves it onto
// the destination when it is complete.
constexpr const char* kWebKitIntermediate = ".wkdownload";

bool is_unwanted(gunichar c) {
  // Controls, and the bidirectional formatting marks that can make a name
  // read differently from what it is ("txt.exe" shown as "exe.txt").
  return g_unichar_iscntrl(c) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

// The longest prefix of `s` of at most `max` bytes that ends on a character
// boundary (s is valid UTF-8).
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string stem_of(const std::string& name, std::string& ext) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) {
    ext.clear();
    return name;
  }
  ext = name.substr(dot);
  return name.substr(0, dot);
}

std::string dirname_of(const std::string& path) {
  gchar* d = g_path_get_dirname(path.c_str());
  std::string out = d;
  g_free(d);
  return out;
}

std::string basename_of(const std::string& path) {
  gchar* b = g_path_get_basename(path.c_str());
  std::string out = b;
  g_free(b);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string sys_error(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  // The last path component only, whichever separator the server used.
  const auto sep = suggested.find_last_of("/\\");
  if (sep != std::string_view::npos) suggested.remove_prefix(sep + 1);

  // ASCII controls (NUL among them) are single bytes in any encoding.
  std::string raw;
  for (char c : suggested)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) raw.push_back(c);
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string clean;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (is_unwanted(c)) continue;
    clean.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  g_free(valid);

  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  while (begin < clean.size() && (clean[begin] == '.' || blank(clean[begin]))) ++begin;
  std::size_t end = clean.size();
  while (end > begin && (clean[end - 1] == '.' || blank(clean[end - 1]))) --end;
  clean = clean.substr(begin, end - begin);
  if (clean.empty()) return "download";

  if (clean.size() > kMaxDownloadName) {
    std::string ext;
    std::string stem = stem_of(clean, ext);
    if (ext.size() >= kMaxDownloadName / 2) ext.clear(), stem = clean;
    clean = std::string(utf8_prefix(stem, kMaxDownloadName - ext.size())) + ext;
  }
  return clean;
}

std::string download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && g_file_test(xdg, G_FILE_TEST_IS_DIR)) return xdg;
  gchar* downloads = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string out = g_file_test(downloads, G_FILE_TEST_IS_DIR) ? downloads : g_get_home_dir();
  g_free(downloads);
  return out;
}

Result<std::string> partial_path(const std::string& target) {
  const std::string folder = dirname_of(target);
  const std::string name(utf8_prefix(basename_of(target), kMaxDownloadName));
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string tag;
    for (int i = 0; i < 6; ++i) tag.push_back(kAlphabet[g_random_int_range(0, sizeof kAlphabet - 1)]);
    gchar* path = g_build_filename(folder.c_str(), (name + "." + tag + ".part").c_str(), nullptr);
    std::string out = path;
    g_free(path);
    if (!exists(out)) return out;
  }
  return Error("no free name for a partial download in " + folder);
}

Result<std::string> move_into_place(const std::string& partial, const std::string& target, bool replace) {
  auto fail = [&](std::string message) -> Result<std::string> {
    ::unlink(partial.c_str());
    return Error(std::move(message));
  };
  if (replace) {
    if (::rename(partial.c_str(), target.c_str()) != 0) return fail(sys_error("cannot replace", target, errno));
    return target;
  }
  // Never onto a file that is there now: the first free "stem (n).ext".
  std::string ext;
  const std::string stem = stem_of(target, ext);
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? target : stem + " (" + std::to_string(n) + ")" + ext;
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the flag: a hard link fails just the same on
      // an existing name.
      if (::link(partial.c_str(), candidate.c_str()) == 0) {
        ::unlink(partial.c_str());
        return candidate;
      }
      err = errno;
    }
    if (err != EEXIST) return fail(sys_error("cannot move the download to", candidate, err));
  }
  return fail("no free name for " + target);
}

// ---- WebKit's download signals ----

namespace {

struct Job {
  GtkBackend* backend = nullptr;
  WebKitDownload* download = nullptr;  // referenced until finished
  GtkWidget* dialog = nullptr;
  std::string partial;   // where WebKit writes, once chosen
  std::string target;    // the file the player chose
  bool replace = false;  // the player agreed to replace an existing file
  bool created = false;  // WebKit created the partial file
  bool failed = false;
};

// The one save dialog that may be open.
Job* g_asking = nullptr;

GtkWindow* window_of(WebKitWebView* view) {
  if (!view) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void close_dialog(Job* job) {
  if (!job->dialog) return;
  GtkWidget* dialog = job->dialog;
  job->dialog = nullptr;
  if (g_asking == job) g_asking = nullptr;
  g_signal_handlers_disconnect_by_data(dialog, job);
  gtk_widget_destroy(dialog);
}

void choose(Job* job, const std::string& target) {
  auto partial = partial_path(target);
  if (!partial.ok()) {
    webkit_download_cancel(job->download);
    return;
  }
  job->target = target;
  job->partial = *partial;
  struct stat st {};
  job->replace = ::stat(target.c_str(), &st) == 0;  // the dialog asked before it accepted
  gchar* uri = g_filename_to_uri(job->partial.c_str(), nullptr, nullptr);
  if (!uri) {
    job->partial.clear();
    webkit_download_cancel(job->download);
    return;
  }
  webkit_download_set_allow_overwrite(job->download, FALSE);
  webkit_download_set_destination(job->download, uri);
  g_free(uri);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<Job*>(data);
  std::string target;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      target = file;
      g_free(file);
    }
  }
  close_dialog(job);
  if (target.empty())
    webkit_download_cancel(job->download);
  else
    choose(job, target);
}

gboolean on_dialog_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window's close box: the same as the cancel button.
  auto* job = static_cast<Job*>(data);
  close_dialog(job);
  webkit_download_cancel(job->download);
  return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (g_asking || job->failed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GtkWindow* parent = window_of(webkit_download_get_web_view(download));
  GtkWidget* dialog = gtk_file_chooser_dialog_new("保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  "取消(_C)", GTK_RESPONSE_CANCEL, "保存(_S)", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, download_file_name(suggested ? suggested : "").c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(on_dialog_delete), job);
  job->dialog = dialog;
  g_asking = job;
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;  // the destination follows once the player has chosen
}

void on_created_destination(WebKitDownload*, gchar*, gpointer data) { static_cast<Job*>(data)->created = true; }

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Job*>(data)->failed = true; }

// Whether the file holds the whole body that the server announced. WebKit
// reports a transfer whose connection broke before the announced length as
// finished; such a file is incomplete. A body with a content coding has its
// length announced before decoding and is not compared.
bool complete(WebKitDownload* download, const std::string& path) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return true;  // unknown
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return true;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return static_cast<guint64>(st.st_size) == announced &&
         webkit_download_get_received_data_length(download) == announced;
}

gboolean release_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  g_signal_handlers_disconnect_by_data(job->download, job);
  g_object_unref(job->download);
  delete job;
  return G_SOURCE_REMOVE;
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (!job->failed && !job->partial.empty() && !complete(download, job->partial)) job->failed = true;
  close_dialog(job);
  if (!job->partial.empty()) {
    if (job->failed) {
      // Only files that WebKit created under the name chosen for it: the
      // partial file and WebKit's own intermediate file beside it.
      if (job->created) {
        ::unlink(job->partial.c_str());
        ::unlink((job->partial + kWebKitIntermediate).c_str());
      }
    } else {
      (void)move_into_place(job->partial, job->target, job->replace);
    }
  }
  // Not inside WebKit's signal emission.
  g_idle_add(release_job, job);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* job = new Job;
  job->backend = static_cast<GtkBackend*>(data);
  job->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
  g_signal_connect(download, "created-destination", G_CALLBACK(on_created_destination), job);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
}

}  // namespace

void handle_downloads(GtkBackend& backend, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &backend);
}

}  // namespace host::gtk
