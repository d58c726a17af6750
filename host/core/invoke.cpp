// Admission and dispatch of the commands that pages send.
#include <string>

#include <nlohmann/json.hpp>

#include "host/core/backend.h"
#include "host/core/page_resources.h"
#include "host/core/commands.h"
#include "host/url/url.h"

namespace host {

// Labels are limited to ASCII letters, digits and four punctuation marks. Each byte of a
// multi-byte UTF-8 character lies outside these ranges, so one such character makes the label
// invalid.
bool valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Runs a window operation named by the "label" argument and answers null.
void window_op(Invocation& inv, const AppHandle& app, Status (Window::*op)() const) {
  auto label = inv.string_arg("label");
  if (!label.ok()) return inv.reject(label.error().message);
  auto w = app.find_window(*label);
  if (!w) return inv.reject("window not found");
  // `op` is a pointer to a const member function of Window, so one body serves each operation that
  // takes no arguments and returns only a Status.
  auto s = ((*w).*op)();
  if (!s.ok()) return inv.reject(s.error().message);
  inv.resolve(nullptr);
}

// The counterpart of window_op for questions: `query` gets the window and returns a Result, whose
// value becomes the answer instead of null.
template <class Q>
void window_query(Invocation& inv, const AppHandle& app, Q query) {
  auto label = inv.string_arg("label");
  if (!label.ok()) return inv.reject(label.error().message);
  auto w = app.find_window(*label);
  if (!w) return inv.reject("window not found");
  auto r = query(*w);
  if (!r.ok()) return inv.reject(r.error().message);
  inv.resolve(*r);
}

// The return value says whether the command was handled, not whether it succeeded. A rejection
// therefore also returns true, through the comma form `return inv.reject(...), true`; with false,
// dispatch_invoke could take the command for an unknown one. Names not listed here are left to the
// backend, which decides the result.
bool window_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  AppHandle app(core);
  std::string_view n = inv.name();
  if (n == "get_all_windows") {
    nlohmann::json labels = nlohmann::json::array();
    for (auto& l : core->backend->window_labels()) labels.push_back(l);
    inv.resolve(labels);
  } else if (n == "set_title") {
    auto label = inv.string_arg("label");
    if (!label.ok()) return inv.reject(label.error().message), true;
    auto value = inv.string_arg("value");
    if (!value.ok()) return inv.reject(value.error().message), true;
    auto w = app.find_window(*label);
    if (!w) return inv.reject("window not found"), true;
    auto s = w->set_title(*value);
    if (!s.ok()) return inv.reject(s.error().message), true;
    inv.resolve(nullptr);
  } else if (n == "set_focus") {
    window_op(inv, app, &Window::set_focus);
  } else if (n == "unminimize") {
    window_op(inv, app, &Window::unminimize);
  } else if (n == "is_fullscreen") {
    window_query(inv, app, [](const Window& w) { return w.is_fullscreen(); });
  } else if (n == "is_maximizable") {
    window_query(inv, app, [](const Window& w) { return w.is_maximizable(); });
  } else {
    return core->backend->window_command(inv);
  }
  return true;
}

// Windows that pages open: how many may be open at once, and what they may
// show. Pages are not trusted; a window per link or pop-up is all the portal
// needs, and each window costs a web process.
std::optional<std::string> refused_page_window_url(const std::shared_ptr<AppCore>& core, const WindowUrl& u) {
  if (!u.external) return std::nullopt;  // an embedded page
  auto parsed = url::Url::parse(u.value);
  if (!parsed.ok()) return "the window's address is not a valid URL";
  const std::string href = parsed->href();
  const std::string& scheme = parsed->scheme();
  // The tests use the parsed URL, not the text the page sent. about:blank is compared as a whole
  // address, so other about: pages are refused unless the backend counts them as local.
  if (scheme == "http" || scheme == "https" || href == "about:blank" || core->backend->is_local_page_url(href))
    return std::nullopt;
  // The scheme comes from the page and may be long, so the message repeats at most 32 characters
  // of it, followed by "...".
  std::string shown = scheme.size() <= 32 ? scheme : scheme.substr(0, 32) + "...";
  return "a page may open windows only on http, https, local pages and about:blank, not on `" + shown +
         ":` addresses";
}

// Counts the open windows that the configuration does not create itself. If "main" is configured
// with `create` set, and "main", "a" and "b" are open, the result is 2. A configured window
// without `create` counts as a page window once it is open.
std::size_t open_page_windows(const std::shared_ptr<AppCore>& core) {
  std::size_t n = 0;
  for (const auto& label : core->backend->window_labels()) {
    bool configured = false;
    for (const auto& w : core->context.config.app.windows) configured = configured || (w.create && w.label == label);
    if (!configured) ++n;
  }
  return n;
}

// Handles window creation and leaves other names to the backend. The checks run from the options'
// form to the label, the address and the number of open windows, and the backend is asked to
// create a window only after all of them have passed.
bool webview_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  if (inv.name() != "create_webview_window") return core->backend->window_command(inv);
  auto options_json = inv.json_arg("options");
  if (!options_json.ok()) return inv.reject(options_json.error().message), true;
  // A window options object with a key given twice is invalid, also where
  // parsing kept only its last value.
  if (const auto& repeat = inv.repeated_key(); repeat && repeat->size() > 1 && repeat->front() == "options") {
    // `repeat` is a path of keys from the argument down to the repeated one. Length 2, such as
    // "options" then "title", means the key sits directly in the options; a longer path means a
    // nested object. dump() adds the quotes and escapes whatever the page put into the key.
    const std::string key = nlohmann::json(repeat->back()).dump();
    return inv.reject(inv.invalid_args("options", repeat->size() == 2
                                                      ? "window option " + key + " is given twice"
                                                      : "key " + key + " is given twice in one object of the window options")),
           true;
  }
  // The reader is supplied through the context and may be unset; pages then cannot open windows at
  // all.
  if (!core->context.read_window_options) return inv.reject("window options cannot be read"), true;
  auto options = core->context.read_window_options(*options_json);
  if (!options.ok()) return inv.reject(inv.invalid_args("options", options.error().message)), true;
  if (!valid_window_label(options->label)) return inv.reject(std::string(kInvalidWindowLabel)), true;
  if (core->backend->has_window(options->label))
    return inv.reject("a window with label `" + options->label + "` already exists"), true;
  if (auto refused = refused_page_window_url(core, options->url)) return inv.reject(*refused), true;
  // The new window is not yet in the count, so equality already refuses: with one less than the
  // limit open, one more is admitted.
  if (open_page_windows(core) >= kMaxPageWindows)
    return inv.reject("too many windows: pages may have at most " + std::to_string(kMaxPageWindows) +
                      " windows open at once"),
           true;
  auto s = core->backend->create_window(*options);
  if (!s.ok()) return inv.reject(s.error().message), true;
  inv.resolve(nullptr);
  return true;
}

// Answers from the package data and the configuration; names it does not know go on to
// app_more_commands, whose result tells the dispatcher whether they were handled.
bool app_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  const auto& ctx = core->context;
  std::string_view n = inv.name();
  if (n == "name") {
    inv.resolve(ctx.package_info.app_name);
  } else if (n == "version") {
    inv.resolve(ctx.package_info.app_version.to_string());
  } else if (n == "identifier") {
    inv.resolve(ctx.config.identifier);
  } else if (n == "host_version") {
    inv.resolve("1.0.0");
  } else {
    return app_more_commands(core, inv);
  }
  return true;
}

}  // namespace

// Takes one command from admission to its answer. Permission entries are looked up first; then
// names without "plugin:" go to the program's own handler, and the rest go to a built-in service
// or a registered plugin. Handlers work on this function's `inv` by reference, so after they
// return it can still see whether an answer was given.
void dispatch_invoke(const std::shared_ptr<AppCore>& core, Invocation inv) {
  const std::string key = inv.command();
  const auto& authority = core->context.authority;
  std::vector<const acl::PermissionEntry*> entries;
  // Without an authority `entries` stays empty. Plugin commands are then refused further down,
  // while the program's own commands go on to their handler.
  if (authority) entries = authority->admit_command(key, inv.window_label(), inv.webview_label(), inv.origin());

  if (!key.starts_with("plugin:")) {
    // The program's own commands need an entry only when the table sets guard_app_commands;
    // otherwise an empty list does not stop them.
    if (authority && authority->table().guard_app_commands && entries.empty())
      return inv.reject("Command " + key + " not allowed by ACL");
    bool handled = false;
    if (core->invoke_handler) {
      // catch_panic returns false when the handler failed; the page then gets this fixed text,
      // with no detail of the failure.
      if (!catch_panic([&] { handled = core->invoke_handler(inv); }))
        return inv.reject("Command " + key + " failed");
    }
    if (!handled) inv.reject("Command " + key + " not found");
    return;
  }
  // Answered before the permission check, so the reply is the same whatever the page is allowed to
  // do.
  if (key == kChannelFetchCommand) {
    // Channel messages are pushed to the page; nothing is ever held for a fetch.
    return inv.reject("no channel data is waiting");
  }
  if (entries.empty()) return inv.reject("Command " + key + " not allowed by ACL");
  // The entries move into the invocation before a service runs, so that the service can consult
  // them. The emptiness test has to come first, because the local list is given away here.
  inv.set_entries(std::move(entries));

  std::string service(inv.service());
  bool handled = false;
  bool ok = catch_panic([&] {
    // Built-in names are compared before the plugins, so a plugin registered under one of them is
    // not reached from here.
    if (service == "window") {
      handled = window_service(core, inv);
    } else if (service == "webview") {
      handled = webview_service(core, inv);
    } else if (service == "app") {
      handled = app_service(core, inv);
    } else if (service == "resources" || service == "image" || service == "menu" || service == "tray") {
      handled = resources_service(core, inv);
    } else if (service == "event") {
      handled = event_service(core, inv);
    } else if (service == "path") {
      handled = path_service(core, inv);
    } else {
      // The first plugin with a matching name decides; the search stops there even when it returns
      // false.
      for (auto& p : core->plugins) {
        if (p->name() == service) {
          handled = p->invoke(AppHandle(core), inv);
          break;
        }
      }
    }
  });
  if (!ok) return inv.reject("Command " + key + " failed");
  // Every admitted command has a handler; a command reaches this point only
  // when the program registered no service of that name.
  if (!handled && !inv.answered()) inv.reject("Command " + key + " not found");
}

}  // namespace host
