// Reload keys and the recovery of pages whose web process ended.
#include "host/gtk/page_recovery.h"

#include "host/gtk/ipc.h"
#include "host/url/url.h"

namespace host::gtk {
namespace {

WindowRec* rec_of(gpointer data) { return static_cast<WindowRec*>(data); }

constexpr std::string_view kStoppedPage = R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>页面已停止运行</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; flex-direction: column; align-items: center; justify-content: center;
         font: 16px/1.5 sans-serif; color: #f5f5f5; background: #1e1e1e;
         user-select: none; -webkit-user-select: none; }
  p { margin: 0 0 20px 0; }
  button { font: inherit; padding: 8px 24px; border: 0; border-radius: 5px;
           color: #ffffff; background: #396cd8; cursor: pointer; }
  button:hover { background: #4a7de9; }
</style>
</head>
<body>
<p id="message">页面意外停止运行。</p>
<button id="reload" type="button" onclick="location.reload()" autofocus>重新加载</button>
</body>
</html>
)html";

// Every modifier that a reload key may not carry besides Control and Shift.
constexpr guint kOtherModifiers = GDK_MOD1_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK | GDK_SUPER_MASK |
                                  GDK_HYPER_MASK | GDK_META_MASK;

void reload(WebKitWebView* view, ReloadKey key) {
  if (key == ReloadKey::Reload) webkit_web_view_reload(view);
  if (key == ReloadKey::ReloadBypassingCache) webkit_web_view_reload_bypass_cache(view);
}

gboolean on_key_press_after(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // Connected after WebKit's own handler: only keys that the page did not
  // cancel arrive here.
  const ReloadKey key = reload_key_for(event->keyval, static_cast<GdkModifierType>(event->state));
  if (key == ReloadKey::None) return FALSE;
  reload(WEBKIT_WEB_VIEW(widget), key);
  return TRUE;
}

gboolean on_key_press_while_gone(GtkWidget*, GdkEventKey* event, gpointer data) {
  // Without a web process WebKit drops every key: there is no page to cancel it.
  WindowRec* rec = rec_of(data);
  if (!rec->page_gone) return FALSE;
  if (reload_key_for(event->keyval, static_cast<GdkModifierType>(event->state)) == ReloadKey::None) return FALSE;
  bring_back_page(*rec);
  return TRUE;
}

void show_stopped_page(WindowRec& rec, const std::string& uri) {
  const std::string html(kStoppedPage);
  // Its load events are not raised (webview.cpp); the page stands at the
  // address that stopped, which its reloads load again.
  rec.stopped_page_pending = true;
  rec.stopped_uri = uri;
  const char* at = uri.empty() ? nullptr : uri.c_str();
  webkit_web_view_load_alternate_html(rec.webview, html.c_str(), at ? at : "about:blank", at);
}

// The page to come back to: the current history entry (the last committed
// document, with its own history changes), else the last committed document
// noted here, else the window's first page.
std::string return_page(const WindowRec& rec, WebKitWebView* view) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  if (WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_current_item(list) : nullptr) {
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    if (uri && returnable_page(uri)) return uri;
  }
  if (!rec.last_page.empty()) return rec.last_page;
  const WindowUrl& first = rec.options.url;
  std::string uri = first.external ? first.value : local_page_url(first.value);
  return returnable_page(uri) ? uri : std::string();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  WindowRec* rec = rec_of(data);
  GtkBackend* backend = rec->backend;
  guarded(backend->core(), [&] {
    const gint64 now = g_get_monotonic_time();
    const bool again = ended_again_soon(rec->last_process_end, now);
    const bool stopped_page_ended = rec->on_stopped_page || rec->stopped_page_pending;
    rec->last_process_end = now;

    // Whatever load was under way ended with the process.
    backend->drop_start_scripts(*rec);
    rec->collecting_start_scripts = false;
    rec->started_emitted = false;
    rec->failed_uri.reset();
    rec->error_page_pending = false;
    rec->in_error_page = false;
    rec->stopped_page_pending = false;
    rec->on_stopped_page = false;

    if (again && stopped_page_ended) {
      rec->page_gone = true;  // stopped_uri still names the page that stopped
      return;
    }
    const std::string target = return_page(*rec, view);
    if (again || target.empty()) return show_stopped_page(*rec, target);

    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_current_item(list) : nullptr;
    const char* current = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    if (current && target == current)
      webkit_web_view_reload(view);  // the same history entry, in a new process
    else
      webkit_web_view_load_uri(view, target.c_str());
  });
}

}  // namespace

ReloadKey reload_key_for(guint keyval, GdkModifierType state) {
  const guint mods = static_cast<guint>(state);
  if (mods & kOtherModifiers) return ReloadKey::None;
  const bool control = (mods & GDK_CONTROL_MASK) != 0;
  const bool shift = (mods & GDK_SHIFT_MASK) != 0;
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_r:
      if (!control) return ReloadKey::None;
      return shift ? ReloadKey::ReloadBypassingCache : ReloadKey::Reload;
    case GDK_KEY_F5:
      if (shift) return ReloadKey::None;
      return control ? ReloadKey::ReloadBypassingCache : ReloadKey::Reload;
    default: return ReloadKey::None;
  }
}

bool ended_again_soon(std::optional<gint64> previous_us, gint64 now_us) {
  return previous_us && now_us >= *previous_us && now_us - *previous_us < kRepeatedEndUs;
}

bool returnable_page(std::string_view uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed.ok()) return false;
  const url::Url& u = *parsed;
  if (u.scheme() == "http" || u.scheme() == "https")
    return u.host_kind() != url::HostKind::None && u.host_kind() != url::HostKind::Empty;
  return is_local_page(u);
}

std::string_view stopped_page_html() { return kStoppedPage; }

void watch_page(WindowRec& rec, WebKitWebView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press_while_gone), &rec);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_press_after), &rec);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &rec);
}

void note_committed_page(WindowRec& rec, const std::string& uri) {
  if (returnable_page(uri)) rec.last_page = uri;
}

bool stopped_page_load_started(WindowRec& rec) {
  rec.page_gone = false;
  rec.on_stopped_page = rec.stopped_page_pending;
  rec.stopped_page_pending = false;
  return rec.on_stopped_page;
}

void bring_back_page(WindowRec& rec) {
  rec.page_gone = false;
  if (!rec.stopped_uri.empty())
    webkit_web_view_load_uri(rec.webview, rec.stopped_uri.c_str());
  else
    webkit_web_view_reload(rec.webview);
}

}  // namespace host::gtk
