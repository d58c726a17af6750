// Admission and dispatch of page commands on a recording backend: the
// application's commands, refusals, the host's own services and the backend's
// window commands.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"
#include "unit/support/fake_backend.h"

namespace {

using testing_support::FakeApp;

// "plugin:window|get_all_windows" and "plugin:window|title" for local pages
// and https pages in every window; "plugin:echo|say" for local pages in
// window "main" only.
std::shared_ptr<const host::acl::Authority> authority() {
  host::acl::ManifestTable manifests;
  auto add = [&](const char* key, std::vector<const char*> commands) {
    host::acl::Manifest m;
    for (const char* c : commands) {
      host::acl::PermissionRecord r;
      r.permission_id = std::string("allow-") + c;
      r.allow_commands = {c};
      m.permissions.emplace(r.permission_id, r);
    }
    manifests.emplace(key, std::move(m));
  };
  // The host's own commands sit under a key with core: in front, yet pages call them without it:
  // core:window covers plugin:window|title, while the key of the echo service is its bare name.
  add("core:window", {"get_all_windows", "title"});
  add("echo", {"say"});
  // In a grant the leading true admits local pages, the first list remote addresses and the next
  // one window labels. The second grant lists no addresses, so an https page cannot reach echo
  // even in main.
  std::vector<host::acl::Grant> grants = {
      {true, {"https://*"}, {"*"}, {"*"}, {"core:window:allow-get_all_windows", "core:window:allow-title"}},
      {true, {}, {"main"}, {}, {"echo:allow-say"}},
  };
  auto table = host::acl::resolve_grants(manifests, grants);
  if (!table.ok()) throw std::runtime_error(table.error().message);
  // No grant names the application's own commands such as greet; with the guard off they reach the
  // application's handler without one.
  table->guard_app_commands = false;
  return std::make_shared<host::acl::Authority>(manifests, std::move(*table));
}

// A service that answers its one command with the arguments it was given, so a test can see them
// arrive unchanged. Its name is the part of the command between "plugin:" and the bar, and
// inv.name() is the part after it. Returning false leaves the invocation unanswered, for a command
// it does not know.
class Echo : public host::Plugin {
 public:
  std::string_view name() const override { return "echo"; }
  bool invoke(const host::AppHandle&, host::Invocation& inv) override {
    if (inv.name() != "say") return false;
    inv.resolve(inv.args());
    return true;
  }
};

// False means that the command is not one of the application's, and the dispatcher then answers
// that it was not found. True means that an answer has been given, also when that answer is the
// rejection of a missing name.
bool app_handler(host::Invocation& inv) {
  if (inv.command() != "greet") return false;
  auto name = inv.string_arg("name");
  if (!name.ok()) return inv.reject(name.error().message), true;
  inv.resolve("Hello, " + *name + "!");
  return true;
}

struct Outcome {
  bool ok;
  nlohmann::json value;
  bool operator==(const Outcome&) const = default;
};

host::acl::PageOrigin remote(const char* url) {
  host::acl::PageOrigin o;
  o.url = host::url::Url::parse(url).value();
  return o;
}
host::acl::PageOrigin local() {
  host::acl::PageOrigin o;
  o.local = true;
  return o;
}

struct InvokeCase {
  const char* name;
  const char* command;
  nlohmann::json args;
  const char* window;
  bool local;
  Outcome expected;
};

class Dispatch : public ::testing::TestWithParam<InvokeCase> {};

// Builds a fresh application for the case, dispatches one command and compares the answer. Answers
// are collected in a vector rather than a single variable, so a command that answers twice or not
// at all fails too.
TEST_P(Dispatch, AnswersOnce) {
  const InvokeCase& c = GetParam();
  host::AppContext context;
  context.authority = authority();
  FakeApp app(std::move(context));
  app.backend.windows = {"main", "other"};
  app.core->plugins.push_back(std::make_unique<Echo>());
  app.core->invoke_handler = &app_handler;

  std::vector<Outcome> answers;
  host::Invocation inv(c.command, c.args, c.window, c.window,
                       c.local ? local() : remote("https://portal.example/pc.php"),
                       [&](bool ok, nlohmann::json v) { answers.push_back({ok, v}); });
  host::dispatch_invoke(app.core, std::move(inv));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], c.expected);
}

// Refusal and absence are told apart: close has no permission and is stopped by the access check,
// whereas title is granted and only then found to be missing. Empty arguments are written as
// json::object() because empty braces would make a null.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(
        InvokeCase{"greet", "greet", {{"name", "abc"}}, "main", false, {true, "Hello, abc!"}},
        InvokeCase{"greet_missing_name", "greet", nlohmann::json::object(), "other", false,
                   {false, "invalid args `name` for command `greet`: command greet missing required key name"}},
        InvokeCase{"unknown_app_command", "nosuch", nlohmann::json::object(), "main", true,
                   {false, "Command nosuch not found"}},
        InvokeCase{"admitted_host_command", "plugin:window|get_all_windows", nlohmann::json::object(), "other",
                   false, {true, {"main", "other"}}},
        InvokeCase{"admitted_service_command", "plugin:echo|say", {{"x", 1}}, "main", true, {true, {{"x", 1}}}},
        InvokeCase{"remote_page_refused", "plugin:echo|say", nlohmann::json::object(), "main", false,
                   {false, "Command plugin:echo|say not allowed by ACL"}},
        InvokeCase{"other_window_refused", "plugin:echo|say", nlohmann::json::object(), "other", true,
                   {false, "Command plugin:echo|say not allowed by ACL"}},
        InvokeCase{"unknown_key_refused", "plugin:window|close", nlohmann::json::object(), "main", true,
                   {false, "Command plugin:window|close not allowed by ACL"}},
        InvokeCase{"no_such_service", "plugin:window|title", {{"label", "main"}}, "main", true,
                   {false, "Command plugin:window|title not found"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A window options object whose text held a key twice (which the parsed
// arguments no longer show) is refused before the options are read.
TEST(CreateWebviewWindow, AnOptionGivenTwiceInTheRequestTextIsRefused) {
  host::acl::ManifestTable manifests;
  host::acl::Manifest m;
  host::acl::PermissionRecord r;
  // The id is spelled with hyphens and the command with underscores; what links them is
  // allow_commands, not the spelling.
  r.permission_id = "allow-create-webview-window";
  r.allow_commands = {"create_webview_window"};
  m.permissions.emplace(r.permission_id, r);
  manifests.emplace("core:webview", std::move(m));
  std::vector<host::acl::Grant> grants = {{true, {}, {"*"}, {"*"}, {"core:webview:allow-create-webview-window"}}};
  auto table = host::acl::resolve_grants(manifests, grants);
  ASSERT_TRUE(table.ok()) << table.error().message;

  host::AppContext context;
  context.authority = std::make_shared<host::acl::Authority>(manifests, std::move(*table));
  int reads = 0;
  // Counts its calls, so the test can tell that a refused request never got as far as the options
  // being read.
  context.read_window_options = [&reads](const nlohmann::json&) -> host::Result<host::WindowOptions> {
    ++reads;
    host::WindowOptions o;
    o.label = "twice";
    return o;
  };
  FakeApp app(std::move(context));
  struct Case {
    // The path of keys down to the repeated one, which comes last; empty when no key was repeated.
    std::optional<std::vector<std::string>> repeat;
    Outcome expected;
  };
  const std::string prefix = "invalid args `options` for command `create_webview_window`: ";
  // A repeat directly under options is reported as a window option, a deeper one as a key of some
  // inner object, and one outside options does not matter.
  const Case cases[] = {
      {std::vector<std::string>{"options", "width"}, {false, prefix + "window option \"width\" is given twice"}},
      {std::vector<std::string>{"options", "list", "k"},
       {false, prefix + "key \"k\" is given twice in one object of the window options"}},
      {std::vector<std::string>{"other", "k"}, {true, nullptr}},
      {std::nullopt, {true, nullptr}},
  };
  for (const Case& c : cases) {
    // Drops the window created in the round before, since the reader gives every window the same
    // label.
    app.backend.windows = {"main"};
    std::vector<Outcome> answers;
    host::Invocation inv("plugin:webview|create_webview_window", {{"options", {{"width", 420}}}}, "main", "main",
                         local(), [&](bool ok, nlohmann::json v) { answers.push_back({ok, v}); });
    if (c.repeat) inv.set_repeated_key(*c.repeat);
    host::dispatch_invoke(app.core, std::move(inv));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.expected) << answers[0].value;
  }
  EXPECT_EQ(reads, 2);
}

}  // namespace
