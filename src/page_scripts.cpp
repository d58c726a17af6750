/*
 * Hands out the page scripts as views of text embedded in the program. Each GAMEBOX_EMBEDDED line
 * names one text, and the accessor below returns the matching view, so a new script needs both.
 */
#include "src/page_scripts.h"

#include "host/base/embedded.h"

GAMEBOX_EMBEDDED(gamebox_base_script)
GAMEBOX_EMBEDDED(gamebox_title_sync_script)
GAMEBOX_EMBEDDED(gamebox_hide_top_frame_script)
GAMEBOX_EMBEDDED(gamebox_client_title_script)
GAMEBOX_EMBEDDED(gamebox_link_script)
GAMEBOX_EMBEDDED(gamebox_window_open_script)

namespace gamebox::page_scripts {

// Callers get a view, not a copy; the page-load hook copies it into a string before evaluation.
std::string_view base_script() { return gamebox_base_script_view(); }
std::string_view title_sync_script() { return gamebox_title_sync_script_view(); }
std::string_view hide_top_frame_script() { return gamebox_hide_top_frame_script_view(); }
std::string_view client_title_script() { return gamebox_client_title_script_view(); }
std::string_view link_script() { return gamebox_link_script_view(); }
std::string_view window_open_script() { return gamebox_window_open_script_view(); }

}  // namespace gamebox::page_scripts
