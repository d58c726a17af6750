// A browser's reload keys in every webview, and pages that come back after
// their web process ended.
//
// Reload keys. Ctrl+R and F5 reload the page, Ctrl+Shift+R and Ctrl+F5 reload
// it bypassing the cache. They are handled after the page had the key: WebKit
// hands every key press to the page first and raises it again on the webview
// only when the page did not cancel it, so a page that calls preventDefault on
// keydown keeps the key.
//
// A web process that ends (a crash, the memory limit, a kill) takes the page
// of its webview with it. The window then reloads the page it showed last. If
// the same window's process ends again within kRepeatedEndUs, it does not
// reload again but shows a stopped page: a plain message with a button that
// reloads the page that stopped. The stopped page is loaded as alternate
// content for that page's address, the way WebKit shows its own error pages,
// so every reload of it (its button, the reload keys, a script's
// location.reload()) loads the page that stopped. It raises no page-load
// events. Only http, https and local-pages addresses are returned to.
//
// Should the stopped page's own process end soon as well (a process that
// cannot live at all), nothing more is loaded, so that no process is started
// again and again: the page stays gone until the player asks for it with a
// reload key, or until anything is asked of it (a script to evaluate, such as
// the tray's reload), which brings back the page that stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {

enum class ReloadKey { None, Reload, ReloadBypassingCache };

// The reload that a key press asks for. Lock keys (Caps Lock, Num Lock) do not
// matter; any other modifier than the ones named makes it no reload key.
ReloadKey reload_key_for(guint keyval, GdkModifierType state);

// A second end of the same window's web process within this time shows the
// stopped page instead of reloading again.
inline constexpr gint64 kRepeatedEndUs = 30 * G_USEC_PER_SEC;

// Whether an end of the web process at `now_us` follows the previous one of
// the same window (`previous_us`, monotonic microseconds) within kRepeatedEndUs.
bool ended_again_soon(std::optional<gint64> previous_us, gint64 now_us);

// Whether a window may return to `uri` after its web process ended: an http or
// https address with a host, or an address on the local-pages origin.
bool returnable_page(std::string_view uri);

// The document that stands in for a page whose web process ended again soon.
std::string_view stopped_page_html();

// Gives the webview of `rec` the reload keys and the recovery after its web
// process ends. The handlers are connected with `rec` as their data.
void watch_page(WindowRec& rec, WebKitWebView* view);

// Notes a document committed in `rec`'s webview (not the stopped page or
// WebKit's error page): the page to return to when its process ends.
void note_committed_page(WindowRec& rec, const std::string& uri);

// At the start of every load in `rec`'s webview: whether it is the stopped
// page. A load also means the page is no longer gone.
bool stopped_page_load_started(WindowRec& rec);

// Loads the page that stopped again in a window whose page is gone.
void bring_back_page(WindowRec& rec);

}  // namespace host::gtk
