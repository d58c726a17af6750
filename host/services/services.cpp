// The shell, dialog and URL opener services.
#include <regex>

#include "host/core/backend.h"
#include "host/scripts/scripts.h"
#include "host/services/services.h"
#include "host/urlpattern/urlpattern.h"

namespace host::services {

// ---- shell ----
std::vector<std::string_view> Shell::page_scripts() const { return {scripts::shell_init()}; }

bool Shell::open_allowed(std::string_view path) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
  return std::regex_search(path.begin(), path.end(), pattern);
}

bool Shell::invoke(const AppHandle& app, Invocation& inv) {
  if (inv.name() == "kill") return kill_command(inv);
  if (inv.name() == "open") {
    auto path = inv.string_arg("path");
    if (!path.ok()) return inv.reject(path.error().message), true;
    if (!open_allowed(*path)) return inv.reject("Scoped command argument at position 0 was found, but failed regex validation " R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)"), true;
    auto s = app.open_uri(*path);
    if (!s.ok()) return inv.reject(s.error().message), true;
    inv.resolve(nullptr);
    return true;
  }
  return false;
}

// ---- dialog ----
std::vector<std::string_view> Dialog::page_scripts() const { return {scripts::dialog_init()}; }

namespace {
DialogKind kind_from(const nlohmann::json& args) {
  if (args.is_object() && args.contains("kind") && args["kind"].is_string()) {
    const auto& k = args["kind"].get_ref<const std::string&>();
    if (k == "warning") return DialogKind::Warning;
    if (k == "error") return DialogKind::Error;
  }
  return DialogKind::Info;
}
std::optional<std::string> opt_string(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}
}  // namespace

bool Dialog::invoke(const AppHandle& app, Invocation& inv) {
  std::string_view n = inv.name();
  if (n == "open" || n == "save") return file_dialog_command(app, inv);
  if (n != "message" && n != "confirm" && n != "ask") return false;
  auto message = inv.string_arg("message");
  if (!message.ok()) return inv.reject(message.error().message), true;
  MessageDialog d;
  d.text = *message;
  d.title = opt_string(inv.args(), "title");
  d.kind = kind_from(inv.args());
  if (n == "message") {
    auto ok = opt_string(inv.args(), "okButtonLabel");
    d.buttons = ok ? DialogButtons{DialogButtons::Kind::OkCustom, {*ok}} : DialogButtons::ok();
  } else if (n == "confirm") {
    auto ok = opt_string(inv.args(), "okButtonLabel");
    auto cancel = opt_string(inv.args(), "cancelButtonLabel");
    d.buttons = DialogButtons::ok_cancel_custom(ok.value_or("OK"), cancel.value_or("Cancel"));
  } else {
    auto yes = opt_string(inv.args(), "yesButtonLabel");
    auto no = opt_string(inv.args(), "noButtonLabel");
    d.buttons = DialogButtons::ok_cancel_custom(yes.value_or("Yes"), no.value_or("No"));
  }
  // The dialog blocks a worker of the runtime, never the event loop; the
  // page's promise settles with the answer.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  std::string cmd(n);
  app.spawn_task([app, d, shared, cmd] {
    int choice = app.show_dialog(d);
    if (cmd == "message")
      shared->resolve(nullptr);
    else
      shared->resolve(choice == 0);
  });
  return true;
}

// ---- opener ----
std::vector<std::string_view> Opener::page_scripts() const {
  if (!link_click_opening_) return {};
  return {scripts::opener_init()};
}

bool Opener::url_allowed(const acl::ScopeRecord* scope, std::string_view url) {
  if (!scope) return false;
  auto matches = [&](const std::vector<nlohmann::json>& list) {
    for (const auto& v : list) {
      if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) continue;
      auto p = urlpattern::UrlPattern::compile(v["url"].get<std::string>());
      if (p.ok() && p->test(url)) return true;
    }
    return false;
  };
  return matches(scope->allow) && !matches(scope->deny);
}

bool Opener::invoke(const AppHandle& app, Invocation& inv) {
  if (inv.name() == "reveal_item_in_dir") return reveal_command(app, inv);
  if (inv.name() != "open_url") return false;
  auto url = inv.string_arg("url");
  if (!url.ok()) return inv.reject(url.error().message), true;
  const auto& authority = app.context().authority;
  const acl::ScopeRecord* scope = authority ? authority->global_scope("opener") : nullptr;
  if (!url_allowed(scope, *url)) return inv.reject("Not allowed to open url " + *url), true;
  auto s = app.open_uri(*url);
  if (!s.ok()) return inv.reject(s.error().message), true;
  inv.resolve(nullptr);
  return true;
}

}  // namespace host::services
