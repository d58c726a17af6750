// The webview of a window: its web context, scripts, page-load events, page
// commands and the local-pages scheme.
#pragma once

#include "host/gtk/gtk_backend.h"

namespace host::gtk {

// A new webview for `rec` (not yet in a window), with its own content manager
// holding the page scripts and the command relay.
WebKitWebView* create_webview(GtkBackend& backend, WindowRec& rec);

// Loads the page of the window's options: an external address as it is, an
// embedded page on the local-pages origin.
void load_window_url(WindowRec& rec);

}  // namespace host::gtk
