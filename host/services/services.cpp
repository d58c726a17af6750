// The shell, dialog and URL opener services.
#include <regex>

#include <nlohmann/json.hpp>

#include "host/core/backend.h"
#include "host/scripts/scripts.h"
#include "host/updater/updater.h"
#include "host/services/services.h"
#include "host/url/url.h"
#include "host/urlpattern/urlpattern.h"

namespace host::services {

Result<std::string> launch_address(std::string_view text) {
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count
  // as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return Error("the address holds a control character");
  auto parsed = url::Url::parse(text);
  if (!parsed.ok()) return Error("the address is not a valid URL");
  // Returns the parser's own spelling, which may differ from the text passed in, so callers must
  // check and open this result and not their input.
  return parsed->href();
}

// ---- shell ----
std::vector<std::string_view> Shell::page_scripts() const { return {scripts::shell_init()}; }

bool Shell::open_allowed(std::string_view path) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
  return std::regex_search(path.begin(), path.end(), pattern);
}

// Returns false only for a name this service does not know. Once true is returned, the invocation
// has been resolved or rejected.
bool Shell::invoke(const AppHandle& app, Invocation& inv) {
  if (inv.name() == "kill") return kill_command(inv);
  if (inv.name() == "open") {
    auto path = inv.string_arg("path");
    if (!path.ok()) return inv.reject(path.error().message), true;
    // Repeats the pattern of open_allowed as text for the page; a change to one needs the same
    // change to the other.
    static constexpr const char* kRefused =
        "Scoped command argument at position 0 was found, but failed regex validation "
        R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    // Checks the page's text as given; the serialised address is checked again below because
    // parsing may change the spelling.
    if (!open_allowed(*path)) return inv.reject(kRefused), true;
    // What is launched is the URL that passed the check, and it passes the
    // check itself.
    auto address = launch_address(*path);
    if (!address.ok()) return inv.reject("Not allowed to open path: " + address.error().message), true;
    if (!open_allowed(*address)) return inv.reject(kRefused), true;
    auto s = app.open_uri(*address);
    if (!s.ok()) return inv.reject(s.error().message), true;
    inv.resolve(nullptr);
    return true;
  }
  return false;
}

// ---- dialog ----
std::vector<std::string_view> Dialog::page_scripts() const { return {scripts::dialog_init()}; }

namespace {
// A missing kind, one that is not a string and an unknown name all give Info, so a bad kind never
// rejects the dialog.
DialogKind kind_from(const nlohmann::json& args) {
  if (args.is_object() && args.contains("kind") && args["kind"].is_string()) {
    const auto& k = args["kind"].get_ref<const std::string&>();
    if (k == "warning") return DialogKind::Warning;
    if (k == "error") return DialogKind::Error;
  }
  return DialogKind::Info;
}
// A value of the wrong type counts as absent, so the caller's default applies instead of an error.
// An empty string is kept as a value.
std::optional<std::string> opt_string(const nlohmann::json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return std::nullopt;
}

using ButtonKind = DialogButtons::Kind;

// The "buttons" argument of a message: one of the standard sets by name, or
// {"OkCustom": ok}, {"OkCancelCustom": [ok, cancel]} or
// {"YesNoCancelCustom": [yes, no, cancel]}. An error text for anything else.
Result<DialogButtons> message_buttons(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (name == "Ok") return DialogButtons{ButtonKind::Ok, {}};
    if (name == "OkCancel") return DialogButtons{ButtonKind::OkCancel, {}};
    if (name == "YesNo") return DialogButtons{ButtonKind::YesNo, {}};
    if (name == "YesNoCancel") return DialogButtons{ButtonKind::YesNoCancel, {}};
    return Error("unknown variant `" + name + "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, "
                 "`OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`");
  }
  // Exactly one key is required, which makes begin() below the one variant and keeps it from being
  // read on an empty object.
  if (!v.is_object() || v.size() != 1) return Error("expected a button set name or an object with one key");
  // Named references, not a structured binding: clang 14 (the sanitizer
  // builds) cannot capture structured bindings in the lambda below.
  const std::string key = v.begin().key();
  // Refers into v, as nothing here is copied until texts() builds its list.
  const nlohmann::json& labels = v.begin().value();
  auto texts = [&](std::size_t n) -> Result<std::vector<std::string>> {
    // A single label may stand without a list: {"OkCustom": "Go"} and {"OkCustom": ["Go"]} give
    // the same button.
    if (n == 1 && labels.is_string()) return std::vector<std::string>{labels.get<std::string>()};
    if (!labels.is_array() || labels.size() != n)
      return Error("`" + key + "` takes " + std::to_string(n) + (n == 1 ? " text" : " texts"));
    std::vector<std::string> out;
    for (const auto& l : labels) {
      if (!l.is_string()) return Error("`" + key + "` takes texts");
      out.push_back(l.get<std::string>());
    }
    return out;
  };
  ButtonKind kind;
  std::size_t count;
  if (key == "OkCustom") {
    kind = ButtonKind::OkCustom, count = 1;
  } else if (key == "OkCancelCustom") {
    kind = ButtonKind::OkCancelCustom, count = 2;
  } else if (key == "YesNoCancelCustom") {
    kind = ButtonKind::YesNoCancelCustom, count = 3;
  } else {
    return Error("unknown variant `" + key + "`, expected one of `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`");
  }
  // The count ties the number of labels to the kind, so a two-button set cannot arrive with one or
  // three texts.
  auto l = texts(count);
  if (!l.ok()) return l.error();
  return DialogButtons{kind, std::move(l).value()};
}

}  // namespace

// Choices count from 0 in button order. For YesNo, 0 gives "Yes", 1 gives "No", and -1 falls back
// to the last entry, "No".
nlohmann::json Dialog::message_answer(const DialogButtons& buttons, int choice) {
  // The standard buttons answer their names, custom ones their labels. A
  // dialog dismissed without a button (Esc, the close box) or not shown
  // answers as its last button, the one that declines.
  std::vector<std::string> answers;
  switch (buttons.kind) {
    case ButtonKind::Ok: answers = {"Ok"}; break;
    case ButtonKind::OkCancel: answers = {"Ok", "Cancel"}; break;
    case ButtonKind::YesNo: answers = {"Yes", "No"}; break;
    case ButtonKind::YesNoCancel: answers = {"Yes", "No", "Cancel"}; break;
    case ButtonKind::OkCustom:
    case ButtonKind::OkCancelCustom:
    case ButtonKind::YesNoCancelCustom: answers = buttons.labels; break;
  }
  // Custom buttons may carry an empty label list, on which back() below would be undefined.
  if (answers.empty()) return "Ok";
  // The sign is tested before the cast, since -1 as an unsigned size would be a huge number.
  if (choice < 0 || static_cast<std::size_t>(choice) >= answers.size()) return answers.back();
  return answers[static_cast<std::size_t>(choice)];
}

bool Dialog::invoke(const AppHandle& app, Invocation& inv) {
  std::string_view n = inv.name();
  if (n == "open" || n == "save") return file_dialog_command(app, inv);
  // Unknown names return false before any argument is read, so inv is left unanswered.
  if (n != "message" && n != "confirm" && n != "ask") return false;
  auto message = inv.string_arg("message");
  if (!message.ok()) return inv.reject(message.error().message), true;
  MessageDialog d;
  d.text = *message;
  d.title = opt_string(inv.args(), "title");
  d.kind = kind_from(inv.args());
  if (n == "message") {
    const nlohmann::json& args = inv.args();
    // An explicit null counts as no "buttons" argument. When "buttons" is given, it wins over
    // "okButtonLabel", which is then not looked at.
    if (args.is_object() && args.contains("buttons") && !args["buttons"].is_null()) {
      auto buttons = message_buttons(args["buttons"]);
      if (!buttons.ok()) return inv.reject(inv.invalid_args("buttons", buttons.error().message)), true;
      d.buttons = std::move(buttons).value();
    } else if (auto ok = opt_string(args, "okButtonLabel")) {
      // A custom label also changes the answer: with "Go" on the button, message_answer gives "Go"
      // and not "Ok".
      d.buttons = DialogButtons{DialogButtons::Kind::OkCustom, {*ok}};
    } else {
      d.buttons = DialogButtons::ok();
    }
  } else if (n == "confirm") {
    auto ok = opt_string(inv.args(), "okButtonLabel");
    auto cancel = opt_string(inv.args(), "cancelButtonLabel");
    d.buttons = DialogButtons::ok_cancel_custom(ok.value_or("OK"), cancel.value_or("Cancel"));
  } else {
    // "ask" differs from "confirm" only in the argument names and default labels; both build a
    // two-button custom set with the accepting button first.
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
      shared->resolve(message_answer(d.buttons, choice));
    else
      shared->resolve(choice == 0);
  });
  return true;
}

// ---- updater ----
Status Updater::start(const AppHandle& app) {
  const auto& plugins = app.config().plugins;
  const auto block = plugins.find("updater");
  // Without an "updater" block a null value is parsed, so the parser decides whether that is
  // acceptable. The parsed settings are not kept; this call only checks them.
  auto settings = updater::parse_settings(block != plugins.end() ? block->second.get() : nlohmann::json());
  if (!settings) return Error("the updater's settings are invalid: " + settings.error().message);
  return {};
}

// ---- opener ----
std::vector<std::string_view> Opener::page_scripts() const {
  // The flag controls only the injected script; the open_url command is still handled when it is
  // off.
  if (!link_click_opening_) return {};
  return {scripts::opener_init()};
}

bool Opener::url_allowed(const acl::ScopeRecord* scope, std::string_view url) {
  // Without a scope nothing is allowed.
  if (!scope) return false;
  auto matches = [&](const std::vector<nlohmann::json>& list) {
    for (const auto& v : list) {
      // Entries that are not an object with a text "url" are skipped, not treated as errors.
      if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) continue;
      // Patterns are compiled anew on each call, so the cost grows with the length of the lists.
      auto p = urlpattern::UrlPattern::compile(v["url"].get<std::string>());
      if (p.ok() && p->test(url)) return true;
    }
    return false;
  };
  // Deny wins: a URL that matches both lists is refused, and one that matches neither is refused
  // too.
  return matches(scope->allow) && !matches(scope->deny);
}

bool Opener::invoke(const AppHandle& app, Invocation& inv) {
  if (inv.name() == "reveal_item_in_dir") return reveal_command(app, inv);
  if (inv.name() != "open_url") return false;
  auto url = inv.string_arg("url");
  if (!url.ok()) return inv.reject(url.error().message), true;
  const auto& authority = app.context().authority;
  // Without an authority the scope is null, and url_allowed then refuses every address.
  const acl::ScopeRecord* scope = authority ? authority->global_scope("opener") : nullptr;
  auto address = launch_address(*url);
  if (!address.ok()) return inv.reject("Not allowed to open url: " + address.error().message), true;
  // The check and the launch see the same text.
  if (!url_allowed(scope, *address)) return inv.reject("Not allowed to open url " + *url), true;
  // Opens the serialised address that was checked against the scope, not the page's own text.
  auto s = app.open_uri(*address);
  if (!s.ok()) return inv.reject(s.error().message), true;
  inv.resolve(nullptr);
  return true;
}

}  // namespace host::services
