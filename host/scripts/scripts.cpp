// The host's own page scripts, embedded from the .js files of this folder
// (see CMakeLists.txt here).

#include "host/scripts/scripts.h"

#include "host/base/embedded.h"

GAMEBOX_EMBEDDED(gamebox_host_script_internal)
GAMEBOX_EMBEDDED(gamebox_host_script_dialog_init)
GAMEBOX_EMBEDDED(gamebox_host_script_shell_init)
GAMEBOX_EMBEDDED(gamebox_host_script_opener_init)

namespace host::scripts {

std::string_view internal() { return gamebox_host_script_internal_view(); }
std::string_view dialog_init() { return gamebox_host_script_dialog_init_view(); }
std::string_view shell_init() { return gamebox_host_script_shell_init_view(); }
std::string_view opener_init() { return gamebox_host_script_opener_init_view(); }

}  // namespace host::scripts
