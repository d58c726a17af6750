/*
 * Defines the three global shortcuts and their shared handler. Each press first queries the state
 * of "main"; F11 and Escape then act by key and only while the window is maximizable, whereas
 * going back compares the whole shortcut and has no such condition.
 */
#include "src/shortcut.h"

namespace gamebox {

using host::services::Code;
using host::services::Modifiers;
using host::services::Shortcut;
using host::services::ShortcutEvent;
using host::services::ShortcutState;

Shortcut f11_shortcut() { return Shortcut(0, Code::F11); }
Shortcut escape_shortcut() { return Shortcut(0, Code::Escape); }
Shortcut back_shortcut() { return Shortcut(Modifiers::ALT, Code::ArrowRight); }

void handle_shortcut(const Shortcut& stored, const host::AppHandle& app, const Shortcut& fired,
                     const ShortcutEvent& event) {
  // Without this test a release would act too, and one F11 stroke could switch full screen on and
  // off again.
  if (event.state != ShortcutState::Pressed) return;

  std::optional<host::Window> main = app.find_window("main");
  if (!main) host::panic("main window must exist");

  // Both are asked on every press; a failed query is the safe answer.
  host::Result<bool> maximizable_answer = main->is_maximizable();
  const bool maximizable = maximizable_answer.ok() && *maximizable_answer;
  host::Result<bool> fullscreen_answer = main->is_fullscreen();
  // A failed query counts as not full screen, so F11 then asks for full screen.
  const bool fullscreen = fullscreen_answer.ok() && *fullscreen_answer;

  if (fired.key == Code::F11 && maximizable) {
    host::expect(main->set_focus(), "failed to focus the main window");
    host::expect(main->set_fullscreen(!fullscreen), "failed to switch full screen");
  } else if (fired.key == Code::Escape && maximizable) {
    host::expect(main->set_focus(), "failed to focus the main window");
    host::expect(main->set_fullscreen(false), "failed to leave full screen");
  }

  // Compares with the registered shortcut, modifiers included, rather than the key alone.
  if (fired == stored) host::expect(main->eval_script(std::string(kHistoryBackScript)), "failed to go back");
}

}  // namespace gamebox
