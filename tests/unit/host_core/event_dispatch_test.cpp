// The event commands as pages send them, dispatched on a recording backend
// that keeps what is delivered into pages.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"
#include "unit/support/fake_backend.h"

namespace {

// Sends event commands through the host's dispatcher and checks which pages receive the event, how
// often and with what payload. The fixture joins a core, an authority that grants the four event
// commands, and a backend that parses the scripts it is asked to evaluate back into deliveries. A
// test calls listen for a page label, then emit or emit_to, and reads the deliveries. These and
// the script count add up over a test, so later expectations include the earlier calls.
struct Delivered {
  std::string label;
  std::uint64_t callback;
  nlohmann::json value;
};

// Keeps the event deliveries of the scripts evaluated in pages: each script
// holds the payload once, as a JSON text, and one runCallback call per
// listener of that page.
class RecordingBackend : public testing_support::FakeBackend {
 public:
  std::vector<Delivered> delivered;
  int scripts = 0;
  // Takes the script apart in two passes: first the payload between the marker and the end of its
  // line, then the calls. A script without that payload line fails the test but is still answered,
  // so the test goes on.
  host::Status eval_script(const std::string& label, const std::string& script) override {
    ++scripts;
    // The quoted payload ends its line: a JSON text escapes every line break.
    const std::string marker = "var t = ";
    auto from = script.find(marker);
    auto to = script.find(";\n", from);
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    if (from == std::string::npos || to == std::string::npos) return {};
    from += marker.size();
    // Two parses undo two layers: the script holds a JSON string whose content is itself JSON. For
    // the payload 1 the first parse turns the quoted text into the text 1, and the second into the
    // number 1.
    nlohmann::json value = nlohmann::json::parse(nlohmann::json::parse(script.substr(from, to - from)).get<std::string>());
    // The event name is captured with its quotes so that it can be parsed as JSON below. Being
    // static, the pattern is compiled once.
    static const std::regex call(R"(I\.runCallback\((\d+), \{event: ("[^"]*"), id: (\d+), payload: JSON\.parse\(t\)\}\);)");
    for (auto it = std::sregex_iterator(script.begin(), script.end(), call); it != std::sregex_iterator(); ++it) {
      delivered.push_back({label, std::stoull((*it)[1]),
                           {{"event", nlohmann::json::parse((*it)[2].str())},
                            {"id", std::stoull((*it)[3])},
                            {"payload", value}}});
    }
    return {};
  }
};

std::shared_ptr<const host::acl::Authority> event_authority() {
  host::acl::ManifestTable manifests;
  host::acl::Manifest m;
  // One permission per command, so a grant can name them singly: the id allow-listen under the key
  // core:event becomes core:event:allow-listen in the grant.
  for (const char* c : {"listen", "unlisten", "emit", "emit_to"}) {
    host::acl::PermissionRecord r;
    r.permission_id = std::string("allow-") + c;
    r.allow_commands = {c};
    m.permissions.emplace(r.permission_id, r);
  }
  manifests.emplace("core:event", std::move(m));
  std::vector<host::acl::Grant> grants = {{true,
                                           {"https://*"},
                                           {"*"},
                                           {"*"},
                                           {"core:event:allow-listen", "core:event:allow-unlisten",
                                            "core:event:allow-emit", "core:event:allow-emit_to"}}};
  auto table = host::acl::resolve_grants(manifests, grants);
  if (!table.ok()) throw std::runtime_error(table.error().message);
  return std::make_shared<host::acl::Authority>(manifests, std::move(*table));
}

class Events : public ::testing::Test {
 protected:
  Events() {
    core->backend = &backend;
    core->context.authority = event_authority();
  }
  std::pair<bool, nlohmann::json> call(const std::string& label, const std::string& cmd, nlohmann::json args) {
    // Stays as it is when nothing answers, so a command left unanswered reads as a failure with
    // the text "no answer".
    std::pair<bool, nlohmann::json> out{false, "no answer"};
    host::acl::PageOrigin origin;
    origin.local = true;
    // The label serves as both window and webview. The callback writes to a local variable, so the
    // answer has to come before dispatch_invoke returns.
    host::Invocation inv("plugin:event|" + cmd, std::move(args), label, label, origin,
                         [&](bool ok, nlohmann::json v) { out = {ok, std::move(v)}; });
    host::dispatch_invoke(core, std::move(inv));
    return out;
  }
  RecordingBackend backend;
  // Declared after the backend, whose address the core keeps, so that the fixture lets go of the
  // core first.
  std::shared_ptr<host::AppCore> core = std::make_shared<host::AppCore>();
};

TEST_F(Events, APopUpsEmissionReachesMainsListener) {
  auto id = call("main", "listen", {{"event", "login-done"}, {"target", {{"kind", "Any"}}}, {"handler", 5}});
  ASSERT_TRUE(id.first) << id.second;
  ASSERT_TRUE(id.second.is_number_unsigned());
  auto sent = call("newwindow", "emit", {{"event", "login-done"}, {"payload", {{"user", "玩家"}}}});
  ASSERT_TRUE(sent.first) << sent.second;
  ASSERT_EQ(backend.delivered.size(), 1u);
  EXPECT_EQ(backend.delivered[0].label, "main");
  EXPECT_EQ(backend.delivered[0].callback, 5u);
  EXPECT_EQ(backend.delivered[0].value,
            (nlohmann::json{{"event", "login-done"}, {"id", id.second}, {"payload", {{"user", "玩家"}}}}));

  // Unlistened: nothing more arrives.
  ASSERT_TRUE(call("main", "unlisten", {{"event", "login-done"}, {"eventId", id.second}}).first);
  ASSERT_TRUE(call("newwindow", "emit", {{"event", "login-done"}}).first);
  EXPECT_EQ(backend.delivered.size(), 1u);
}

TEST_F(Events, EmitToReachesOnlyThatLabel) {
  ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 1}}).first);
  ASSERT_TRUE(call("pop", "listen", {{"event", "e"}, {"target", {{"kind", "WebviewWindow"}, {"label", "pop"}}}, {"handler", 2}}).first);
  ASSERT_TRUE(call("pop", "emit_to", {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", "e"}, {"payload", 1}}).first);
  ASSERT_EQ(backend.delivered.size(), 1u);
  EXPECT_EQ(backend.delivered[0].label, "main");
  // A target of kind Window also reaches pop's listener, which was registered for the
  // WebviewWindow of that label.
  ASSERT_TRUE(call("main", "emit_to", {{"target", {{"kind", "Window"}, {"label", "pop"}}}, {"event", "e"}}).first);
  ASSERT_EQ(backend.delivered.size(), 2u);
  EXPECT_EQ(backend.delivered[1].label, "pop");
  ASSERT_TRUE(call("main", "emit_to", {{"target", {{"kind", "Webview"}, {"label", "nobody"}}}, {"event", "e"}}).first);
  EXPECT_EQ(backend.delivered.size(), 2u);
}

TEST_F(Events, APayloadEntersEachPageOnceWhateverItsListeners) {
  for (int i = 1; i <= 50; ++i)
    ASSERT_TRUE(call("main", "listen", {{"event", "e"}, {"handler", i}}).first);
  ASSERT_TRUE(call("pop", "listen", {{"event", "e"}, {"handler", 1}}).first);
  const std::string big(host::EventRegistry::kMaxPayloadBytes / 2, 'x');
  // A quote can end a string, the closing tag a script element, and U+2028 a line in older
  // JavaScript; all three have to come back unchanged.
  ASSERT_TRUE(call("pop", "emit", {{"event", "e"}, {"payload", {{"text", big}, {"quote", "\"</script>\u2028"}}}}).first);
  EXPECT_EQ(backend.scripts, 2);  // one script per page
  // Fifty listeners of main and one of pop, which hears its own emission.
  ASSERT_EQ(backend.delivered.size(), 51u);
  for (const auto& d : backend.delivered) {
    EXPECT_EQ(d.value["payload"]["text"].get<std::string>().size(), big.size());
    EXPECT_EQ(d.value["payload"]["quote"], "\"</script>\u2028");
  }
}

TEST_F(Events, HostileArgumentsAreRefused) {
  struct Case {
    const char* cmd;
    nlohmann::json args;
  };
  // Wrong names, handlers, targets and sizes, one per row. The payload has exactly
  // kMaxPayloadBytes characters, so its JSON text, with the two quotes, is two bytes longer than
  // that.
  const std::vector<Case> cases = {
      {"listen", {{"event", "bad name"}, {"handler", 1}}},
      {"listen", {{"event", "e"}, {"handler", -1}}},
      {"listen", {{"event", "e"}, {"handler", "1"}}},
      {"listen", {{"event", "e"}, {"handler", 1.5}}},
      {"listen", {{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}}},
      {"emit", {{"event", "e"}, {"payload", std::string(host::EventRegistry::kMaxPayloadBytes, 'x')}}},
      {"emit_to", {{"event", "e"}, {"target", 7}}},
      {"unlisten", {{"event", "e"}}},
  };
  for (const auto& c : cases) {
    auto r = call("main", c.cmd, c.args);
    EXPECT_FALSE(r.first) << c.cmd << " " << c.args.dump().substr(0, 100);
  }
  EXPECT_TRUE(backend.delivered.empty());
}

}  // namespace
