// Page commands: the argument readers of host::Invocation over any JSON, and
// admission and dispatch of any command through host::dispatch_invoke, with
// the program's real permission authority and services on a minimal backend
// that only keeps window labels.
//
// Input: fields separated by "\n": the command key, the window (and webview)
// label, the page origin ("" for the local pages, else a URL), then the
// arguments as JSON text (text that is not JSON is passed as a JSON string).
//
// Checks: every command is answered exactly once (the dialog service answers
// from a worker thread); a "plugin:" command that the authority refuses is
// refused with the permission error; the argument readers accept exactly the
// values of their type and name the key and command in every error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "fuzz_support.h"
#include "host/core/backend.h"
#include "host/services/services.h"

namespace {

using nlohmann::json;

// Windows are just labels; every operation on a known label succeeds. Work
// posted to the loop waits until the command has been dispatched.
class LabelBackend : public host::Backend {
 public:
  std::vector<std::string> labels{"main"};
  std::vector<std::function<void()>> posted;
  std::mutex mu;
  std::thread::id loop = std::this_thread::get_id();

  void reset() {
    labels = {"main"};
    run_posted();
  }
  void run_posted() {
    for (;;) {
      std::vector<std::function<void()>> now;
      {
        std::lock_guard lock(mu);
        now.swap(posted);
      }
      if (now.empty()) return;
      for (auto& fn : now) fn();
    }
  }

  bool is_loop_thread() const override { return std::this_thread::get_id() == loop; }
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    posted.push_back(std::move(fn));
    return true;
  }
  int show_dialog(const host::MessageDialog&) override { return 0; }
  std::vector<std::string> window_labels() override { return labels; }
  bool has_window(const std::string& label) override {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }
  host::Status known(const std::string& label) {
    if (!has_window(label)) return host::Error("window not found: " + label);
    return {};
  }
  host::Status create_window(const host::WindowOptions& o) override {
    if (has_window(o.label)) return host::Error("exists");
    labels.push_back(o.label);
    return {};
  }
  host::Status show(const std::string& l) override { return known(l); }
  host::Status hide(const std::string& l) override { return known(l); }
  host::Status unminimize(const std::string& l) override { return known(l); }
  host::Status set_focus(const std::string& l) override { return known(l); }
  host::Status set_fullscreen(const std::string& l, bool) override { return known(l); }
  host::Status set_title(const std::string& l, const std::string&) override { return known(l); }
  host::Status maximize(const std::string& l) override { return known(l); }
  host::Status set_maximizable(const std::string& l, bool) override { return known(l); }
  host::Status set_resizable(const std::string& l, bool) override { return known(l); }
  host::Status close(const std::string& l) override {
    auto s = known(l);
    if (s.ok()) labels.erase(std::find(labels.begin(), labels.end(), l));
    return s;
  }
  host::Result<bool> is_fullscreen(const std::string& l) override {
    if (auto s = known(l); !s.ok()) return s.error();
    return false;
  }
  host::Result<bool> is_maximizable(const std::string& l) override {
    if (auto s = known(l); !s.ok()) return s.error();
    return true;
  }
  host::Status eval_script(const std::string& l, const std::string&) override { return known(l); }
  host::Status with_native_webview(const std::string& l, const std::function<void(host::NativeWebview&)>&) override {
    return known(l);
  }
  host::Status listen_window_events(const std::string& l, std::function<void(const host::WindowEvent&)>) override {
    return known(l);
  }
  host::Result<host::MenuItem> make_menu_item(host::MenuItem item) override { return item; }
  host::Result<host::Menu> make_menu(std::vector<host::MenuItem> items) override { return host::Menu{std::move(items)}; }
  host::Status build_tray_icon(host::TrayIconOptions) override { return {}; }
  host::Status open_uri(const std::string&) override { return {}; }  // nothing is ever opened
  host::Status register_hotkey(std::uint32_t, std::uint32_t, const std::string&,
                               std::function<void(std::uint32_t, bool)>) override {
    return {};
  }
  host::Status unregister_hotkey(std::uint32_t) override { return {}; }
  void request_exit(int) override {}
  void prepare_for_exit() override {}
};

// The application's own command handler, as small as can be: "greet" is
// answered, "boom" fails with a panic, everything else is not handled.
bool app_commands(host::Invocation& inv) {
  if (inv.command() == "greet") {
    auto name = inv.string_arg("name");
    if (!name.ok()) return inv.reject(name.error().message), true;
    inv.resolve("Hello, " + *name);
    return true;
  }
  if (inv.command() == "boom") host::panic("command boom");
  return false;
}

struct World {
  LabelBackend backend;
  std::shared_ptr<host::AppCore> core = std::make_shared<host::AppCore>();
  World() {
    core->backend = &backend;
    core->context = gamebox::config::build_app_context();
    core->plugins.push_back(std::make_unique<host::services::Shell>());
    core->plugins.push_back(std::make_unique<host::services::Dialog>());
    core->plugins.push_back(std::make_unique<host::services::Opener>(true));
    core->invoke_handler = app_commands;
    core->runtime = std::make_shared<host::Runtime>(1);
  }
};

World& world() {
  static World* w = new World();  // lives for the whole run
  return *w;
}

struct Answers {
  std::atomic<int> count{0};
  std::mutex mu;
  bool ok = false;
  json value;
};

void check_readers(const host::Invocation& inv, const json& args) {
  std::vector<std::string> keys = {"label", "options", "value", "message", "url", "path"};
  if (args.is_object()) {
    for (auto it = args.begin(); it != args.end() && keys.size() < 10; ++it) keys.push_back(it.key());
  }
  for (const auto& k : keys) {
    const bool present = args.is_object() && args.contains(k);
    const auto any = inv.json_arg(k);
    const auto text = inv.string_arg(k);
    const auto flag = inv.bool_arg(k);
    FUZZ_CHECK(any.ok() == present, "key", k, "args", args.dump());
    FUZZ_CHECK(text.ok() == (present && args[k].is_string()), "key", k, "args", args.dump());
    FUZZ_CHECK(flag.ok() == (present && args[k].is_boolean()), "key", k, "args", args.dump());
    if (any.ok()) FUZZ_CHECK(*any == args[k], "key", k, "args", args.dump());
    if (text.ok()) FUZZ_CHECK(*text == args[k].get<std::string>(), "key", k);
    if (flag.ok()) FUZZ_CHECK(*flag == args[k].get<bool>(), "key", k);
    const std::string prefix = "invalid args `" + k + "` for command `";
    for (const host::Error* e : {any.ok() ? nullptr : &any.error(), text.ok() ? nullptr : &text.error(),
                                 flag.ok() ? nullptr : &flag.error()}) {
      if (e) FUZZ_CHECK(e->message.starts_with(prefix), "key", k, "error", e->message);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  w.backend.reset();

  const std::string_view text = fuzz_support::as_text(data, size);
  auto f = fuzz_support::split(text, '\n');
  // The arguments are the rest of the text, newlines included.
  std::string_view args_text;
  if (f.size() > 3) args_text = text.substr(static_cast<std::size_t>(f[3].data() - text.data()));
  f.resize(4);
  const std::string command(f[0]);
  const std::string label(f[1]);

  host::acl::PageOrigin origin;
  if (f[2].empty()) {
    origin.local = true;
  } else if (auto u = host::url::Url::parse(f[2]); u.ok()) {
    origin.url = std::move(u).value();
  }
  json args = json::parse(args_text.begin(), args_text.end(), nullptr, false);
  if (args.is_discarded()) args = json(std::string(args_text));

  const bool admitted =
      !w.core->context.authority->admit_command(command, label, label, origin).empty();

  auto answers = std::make_shared<Answers>();
  host::Invocation inv(command, args, label, label, origin, [answers](bool ok, json value) {
    std::lock_guard lock(answers->mu);
    answers->ok = ok;
    answers->value = std::move(value);
    answers->count.fetch_add(1);
  });
  check_readers(inv, args);

  host::dispatch_invoke(w.core, std::move(inv));
  w.backend.run_posted();

  // The dialog service answers from a worker; nothing else may keep a command.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answers->count.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  FUZZ_CHECK(answers->count.load() == 1, "command", command, "label", label, "origin", f[2], "args", args.dump(),
             "answers", std::to_string(answers->count.load()));

  std::lock_guard lock(answers->mu);
  const std::string refused = "Command " + command + " not allowed by ACL";
  if (command.starts_with("plugin:") && command != host::kChannelFetchCommand && !admitted) {
    FUZZ_CHECK(!answers->ok && answers->value == refused, "command", command, "label", label, "origin", f[2],
               "answer", answers->value.dump());
  }
  if (admitted) FUZZ_CHECK(answers->ok || answers->value != refused, "command", command, "origin", f[2]);
  return 0;
}
