// The global shortcuts of window "main": F11 switches full screen, Escape
// leaves it, ALT+ArrowRight goes back one page.
#pragma once

#include <string_view>

#include "host/core/app.h"
#include "host/services/services.h"

namespace gamebox {

inline constexpr std::string_view kHistoryBackScript = "window.history.back();\r\n";

// The three shortcuts in registration order.
host::services::Shortcut f11_shortcut();
host::services::Shortcut escape_shortcut();
host::services::Shortcut back_shortcut();  // ALT + ArrowRight

// The one handler of the three shortcuts. `stored` is the handler's own copy
// of the ALT + ArrowRight shortcut; `fired` is the shortcut of the event.
// Acts on presses only.
void handle_shortcut(const host::services::Shortcut& stored, const host::AppHandle& app,
                     const host::services::Shortcut& fired, const host::services::ShortcutEvent& event);

}  // namespace gamebox
