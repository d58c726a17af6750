// The set-up hook and the close confirmation of window "main".
#pragma once

#include "host/core/app.h"

namespace gamebox {

host::Status setup_app(const host::AppHandle& app);
void on_main_window_event(const host::AppHandle& app, const host::WindowEvent& event);
void close_dialog_thread(host::AppHandle app);
void confirm_close(const host::AppHandle& app);

}  // namespace gamebox
