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

namespace {

// Registers every shortcut with the backend, on the loop thread; on a failure
// the ones registered before it are given back and the failure is returned.
Status register_all(Backend& backend, const AppHandle& app, const std::vector<Shortcut>& shortcuts,
                    const std::shared_ptr<GlobalShortcut::Handler>& handler) {
  std::vector<std::uint32_t> done;
  for (const Shortcut& s : shortcuts) {
    auto dispatch = [app, s, handler](std::uint32_t id, bool pressed) {
      (*handler)(app, s, ShortcutEvent{id, pressed ? ShortcutState::Pressed : ShortcutState::Released});
    };
    Status st = backend.register_hotkey(s.id, s.mods, std::string(code_name(s.key)), dispatch);
    if (!st.ok()) {
      for (std::uint32_t id : done) (void)backend.unregister_hotkey(id);
      return Error("failed to register the shortcut " + std::string(code_name(s.key)) + " (id " +
                   std::to_string(s.id) + "): " + st.error().message);
    }
    done.push_back(s.id);
  }
  return {};
}

}  // namespace

Status GlobalShortcut::register_shortcuts(const AppHandle& app, std::vector<Shortcut> shortcuts, Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  Backend& backend = app.backend();
  // Hot keys belong to the loop: register there and wait for the outcome.
  Status st = call_on_loop<void>(backend, [&backend, app, shortcuts, shared] {
    return register_all(backend, app, shortcuts, shared);
  });
  if (!st.ok()) return st;
  std::lock_guard lock(mu_);
  handler_ = shared;
  registered_.insert(registered_.end(), shortcuts.begin(), shortcuts.end());
  return {};
}

}  // namespace host::services
