// The six scripts that the page-load hook evaluates in pages.
#pragma once

#include <string_view>

namespace gamebox::page_scripts {

std::string_view base_script();            // no context menu, no text selection
std::string_view title_sync_script();      // window title from the page title
std::string_view hide_top_frame_script();  // client pages: hide the top frame
std::string_view client_title_script();    // client pages: title with the shortcut hints
std::string_view link_script();            // marked links open windows of their own
std::string_view window_open_script();     // window.open creates windows

}  // namespace gamebox::page_scripts
