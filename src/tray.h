// The tray icon and its menu, the mute switch of window "main" and the tasks
// that the menu starts (usage help, update check).
#pragma once

#include <string>
#include <string_view>

#include "host/core/app.h"

namespace gamebox {

inline constexpr std::string_view kReloadPageScript = "window.location.reload();\r\n";
inline constexpr std::string_view kHelpTitle = "使用帮助";
inline constexpr std::string_view kHelpText =
    "1.F11键进入全屏/Esc键取消全屏. \n 2.Alt + ← 返回上一页. \n 3.按Ctrl+R键刷新游戏.";

// The label of the menu item `version`: "版本 <version>(检查更新)".
std::string version_label(const host::PackageInfo& info);

// Creates the menu items and the menu, then the tray icon "tray". Returns the
// error of a failed item or menu; a tray icon that cannot be built is not an
// error.
host::Status build_tray(const host::AppHandle& app);

void handle_tray_menu(const host::AppHandle& app, const host::TrayMenuEvent& event);
void handle_tray_icon(const host::AppHandle& app, const host::TrayIconEvent& event);

// Flips the process-wide mute flag and mutes or unmutes the webview to match.
void toggle_mute(host::NativeWebview& webview);

// The usage help dialog; run as a task (it blocks until answered).
void help_dialog_task(const host::AppHandle& app);

}  // namespace gamebox
