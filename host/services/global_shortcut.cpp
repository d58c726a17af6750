#include "host/core/backend.h"
#include "host/services/services.h"

namespace host::services {

std::string_view code_name(Code code) {
  switch (code) {
    case Code::ArrowLeft: return "ArrowLeft";
    case Code::ArrowRight: return "ArrowRight";
    case Code::Escape: return "Escape";
    case Code::F11: return "F11";
  }
  return "";
}

Shortcut::Shortcut(std::uint32_t modifiers, Code k) : mods(modifiers), key(k) {
  if (mods & Modifiers::META) {
    mods &= ~Modifiers::META;
    mods |= Modifiers::SUPER;
  }
  id = (mods << 16) | static_cast<std::uint32_t>(key);
}

Status GlobalShortcut::register_shortcuts(const AppHandle& app, std::vector<Shortcut> shortcuts, Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  {
    std::lock_guard lock(mu_);
    handler_ = shared;
  }
  for (const Shortcut& s : shortcuts) {
    auto dispatch = [app, s, shared](std::uint32_t id, bool pressed) {
      (*shared)(app, s, ShortcutEvent{id, pressed ? ShortcutState::Pressed : ShortcutState::Released});
    };
    AppHandle a = app;
    Status st = Error("the event loop no longer runs");
    if (app.backend().is_loop_thread()) {
      st = app.backend().register_hotkey(s.id, s.mods, std::string(code_name(s.key)), dispatch);
    } else {
      panic("shortcuts are registered on the event-loop thread");
    }
    if (!st.ok()) return Error("failed to register the shortcut " + std::string(code_name(s.key)) + ": " + st.error().message);
    std::lock_guard lock(mu_);
    registered_.push_back(s);
  }
  return {};
}

}  // namespace host::services
