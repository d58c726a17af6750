// The services that an application adds to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/app.h"

namespace host::services {

// One copy of the program at a time: a second launch hands its working
// directory and arguments to the first and ends with exit code 0.
// The lock and the message socket live in a private per-user directory
// (host/services/single_instance.h); `directory` names another one.
class SingleInstance : public Plugin {
 public:
  using Callback = void (*)(const AppHandle&, std::vector<std::string> args, std::string cwd);
  explicit SingleInstance(Callback callback, std::string directory = {})
      : callback_(callback), directory_(std::move(directory)) {}
  ~SingleInstance() override;
  std::string_view name() const override { return "single-instance"; }
  // The first copy takes the lock and listens; a later one hands its launch
  // over and ends the process with exit code 0, or, when the copy that holds
  // the lock does not answer within two seconds, goes on as a normal
  // instance (it becomes the first copy if that one ends meanwhile).
  Status start(const AppHandle& app) override;
  // Removes the socket and releases the lock.
  void on_exit() override;
  Callback callback() const { return callback_; }
  // Whether this copy holds the lock and listens for later launches.
  bool armed() const;

  struct State;

 private:
  Callback callback_;
  std::string directory_;
  std::shared_ptr<State> state_;
};

// What the shell and the URL opener hand to the system for a page's text:
// the serialisation of the URL that the text parses to, which is what their
// checks look at. Refused when the text holds a NUL or any other control
// character, or is not a URL.
Result<std::string> launch_address(std::string_view text);

// Opens paths and URLs with the system; its page script sends links with
// target "_blank" to "plugin:shell|open".
class Shell : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  std::vector<std::string_view> page_scripts() const override;
  bool invoke(const AppHandle& app, Invocation& inv) override;
  // The default pattern a path for "open" must match.
  static bool open_allowed(std::string_view path);
};

// Native message dialogs; its page script turns window.alert and
// window.confirm into dialog commands.
class Dialog : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::vector<std::string_view> page_scripts() const override;
  bool invoke(const AppHandle& app, Invocation& inv) override;
  // What "message" answers for the button at `choice` (-1: none chosen).
  static nlohmann::json message_answer(const DialogButtons& buttons, int choice);
};

// Opens URLs in the default browser, within the service's URL scope.
class Opener : public Plugin {
 public:
  explicit Opener(bool link_click_opening) : link_click_opening_(link_click_opening) {}
  std::string_view name() const override { return "opener"; }
  std::vector<std::string_view> page_scripts() const override;
  bool invoke(const AppHandle& app, Invocation& inv) override;
  // Whether one of the scope's {"url": pattern} entries admits `url`.
  static bool url_allowed(const acl::ScopeRecord* scope, std::string_view url);

 private:
  bool link_click_opening_;
};

// Settings of the updater service; its working settings come from the
// configuration's plugin block "updater".
class Updater : public Plugin {
 public:
  explicit Updater(std::map<std::string, std::string> headers = {}) : headers_(std::move(headers)) {}
  std::string_view name() const override { return "updater"; }
  // Reads the settings block at start: settings that cannot be read (among
  // them an endpoint that is not https) keep the program from starting.
  Status start(const AppHandle& app) override;
  const std::map<std::string, std::string>& headers() const { return headers_; }
  // The page commands check, download, download_and_install and install.
  bool invoke(const AppHandle& app, Invocation& inv) override;

 private:
  std::map<std::string, std::string> headers_;
};

// System-wide keyboard shortcuts.
struct Modifiers {
  static constexpr std::uint32_t ALT = 0x01;
  static constexpr std::uint32_t CONTROL = 0x08;
  static constexpr std::uint32_t META = 0x40;
  static constexpr std::uint32_t SHIFT = 0x200;
  static constexpr std::uint32_t SUPER = 0x2000;
};

enum class Code : std::uint32_t { ArrowLeft = 80, ArrowRight = 81, Escape = 114, F11 = 170 };
std::string_view code_name(Code code);

struct Shortcut {
  std::uint32_t mods = 0;
  Code key = Code::F11;
  std::uint32_t id = 0;
  // META counts as SUPER; id = (mods << 16) | key code.
  Shortcut(std::uint32_t modifiers, Code k);
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
  std::uint32_t id = 0;
  ShortcutState state = ShortcutState::Pressed;
};

class GlobalShortcut : public Plugin {
 public:
  using Handler = std::function<void(const AppHandle&, const Shortcut&, const ShortcutEvent&)>;
  GlobalShortcut() = default;
  std::string_view name() const override { return "global-shortcut"; }
  // Registers each shortcut system-wide (no key repeat); the first failure is returned.
  Status register_shortcuts(const AppHandle& app, std::vector<Shortcut> shortcuts, Handler handler);

 private:
  std::mutex mu_;
  std::vector<Shortcut> registered_;
  std::shared_ptr<Handler> handler_;
};

// Commands of the services above that need more than a few lines
// (more_commands.cpp).
bool file_dialog_command(const AppHandle& app, Invocation& inv);  // dialog open, save
bool reveal_command(const AppHandle& app, Invocation& inv);       // opener reveal_item_in_dir
bool kill_command(Invocation& inv);                               // shell kill

}  // namespace host::services
