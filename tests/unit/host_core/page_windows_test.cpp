// Windows that pages create: a bound on how many are open at once, and the
// addresses they may show.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"
#include "unit/support/fake_backend.h"

namespace {

using testing_support::FakeApp;

// Checks what a page may open through create_webview_window: how many windows at once, and at
// which addresses. The authority built here admits the command for local and https pages,
// read_options turns the request into window options, and the fixture hands both to a FakeApp. Its
// create method sends a request as an https page in main and returns the answer. The tests compare
// that with the backend's list of windows, so a refusal also has to leave no window behind.
std::shared_ptr<const host::acl::Authority> authority() {
  host::acl::ManifestTable manifests;
  host::acl::Manifest m;
  host::acl::PermissionRecord r;
  r.permission_id = "allow-create-webview-window";
  r.allow_commands = {"create_webview_window"};
  m.permissions.emplace(r.permission_id, r);
  manifests.emplace("core:webview", std::move(m));
  std::vector<host::acl::Grant> grants = {
      {true, {"https://*"}, {"*"}, {"*"}, {"core:webview:allow-create-webview-window"}}};
  auto table = host::acl::resolve_grants(manifests, grants);
  if (!table.ok()) throw std::runtime_error(table.error().message);
  return std::make_shared<host::acl::Authority>(manifests, std::move(*table));
}

// Reads only what these tests send: the label and the address, which is
// external when it parses as a URL (as the real reader decides).
host::Result<host::WindowOptions> read_options(const nlohmann::json& j) {
  host::WindowOptions o;
  o.label = j.value("label", "");
  // Without this key the address stays at its default. A text such as index.html has no scheme and
  // does not parse on its own, so it is kept as a page that is not external.
  if (j.contains("url")) {
    const std::string u = j["url"].get<std::string>();
    o.url = host::WindowUrl{host::url::Url::parse(u).ok(), u};
  }
  return o;
}

struct PageWindows : ::testing::Test {
  PageWindows() : app(context()) {}
  // Static because it runs while app is being constructed, before the fixture has a member to work
  // with.
  static host::AppContext context() {
    host::AppContext c;
    c.authority = authority();
    c.read_window_options = &read_options;
    // The window from the application's configuration, as opposed to those that pages create; the
    // bound leaves it out.
    host::WindowOptions main;
    main.label = "main";
    c.config.app.windows = {main};
    return c;
  }

  // The outcome of create_webview_window from an https page in "main".
  std::pair<bool, nlohmann::json> create(const std::string& label, std::optional<std::string> url = {}) {
    nlohmann::json options = {{"label", label}};
    // The key is left out altogether when there is no address, so the reader sees a missing key
    // and not a null.
    if (url) options["url"] = *url;
    std::pair<bool, nlohmann::json> out{false, nullptr};
    host::acl::PageOrigin origin;
    origin.url = host::url::Url::parse("https://www.quibex.com/pc.php").value();
    host::Invocation inv("plugin:webview|create_webview_window", {{"options", options}}, "main", "main", origin,
                         [&](bool ok, nlohmann::json v) { out = {ok, v}; });
    host::dispatch_invoke(app.core, std::move(inv));
    return out;
  }

  FakeApp app;
};

TEST_F(PageWindows, AtMostThirtyTwoAreOpenAtOnce) {
  for (std::size_t i = 0; i < host::kMaxPageWindows; ++i) {
    auto r = create("w" + std::to_string(i), "https://www.quibex.com/game");
    ASSERT_TRUE(r.first) << i << ": " << r.second;
  }
  const auto before = app.backend.windows;
  ASSERT_EQ(before.size(), host::kMaxPageWindows + 1);  // and "main"
  // Tried more than once, under new labels, because a refused attempt must not change what the
  // next one gets.
  for (int i = 0; i < 3; ++i) {
    auto r = create("extra" + std::to_string(i), "https://www.quibex.com/game");
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, "too many windows: pages may have at most 32 windows open at once");
  }
  EXPECT_EQ(app.backend.windows, before) << "nothing was created past the bound";

  // A closed window makes room for one more.
  ASSERT_TRUE(app.backend.close("w7").ok());
  // Closing w7 leaves 32 windows with main among them, so exactly one place is free and the
  // request after this one is refused again.
  EXPECT_TRUE(create("again", "https://www.quibex.com/game").first);
  EXPECT_FALSE(create("more", "https://www.quibex.com/game").first);
}

// The requests carry no address here, and such windows count towards the bound as well. All 32 fit
// beside main.
TEST_F(PageWindows, TheBoundDoesNotCountTheConfiguredWindows) {
  app.backend.windows = {"main"};
  for (std::size_t i = 0; i < host::kMaxPageWindows; ++i) ASSERT_TRUE(create("p" + std::to_string(i)).first) << i;
  EXPECT_FALSE(create("past").first);
}

TEST_F(PageWindows, OnlyWebLocalAndBlankAddressesMayBeOpened) {
  // For about the whole address decides, as about:blank passes and about:config does not; the
  // other refusals go by scheme. Five of the twelve rows create a window, far below the bound of
  // 32, so no refusal here comes from that bound.
  const struct {
    const char* what;
    std::optional<std::string> url;
    const char* refused_scheme;  // nullptr: created
  } cases[] = {
      {"https", "https://www.quibex.com/game", nullptr},
      {"http", "http://localhost:8001/game", nullptr},
      {"about:blank", "about:blank", nullptr},
      {"an embedded page", "index.html", nullptr},
      {"no address", std::nullopt, nullptr},
      {"file", "file:///etc/passwd", "file"},
      {"data", "data:text/html,<script>alert(1)</script>", "data"},
      {"javascript", "javascript:alert(1)", "javascript"},
      {"about other than blank", "about:config", "about"},
      {"blob", "blob:https://www.quibex.com/1234", "blob"},
      {"ftp", "ftp://x.test/", "ftp"},
      {"custom", "steam://run/1", "steam"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = "c" + std::to_string(n++);
    auto r = create(label, c.url);
    const bool exists = std::count(app.backend.windows.begin(), app.backend.windows.end(), label) == 1;
    if (!c.refused_scheme) {
      EXPECT_TRUE(r.first) << c.what << ": " << r.second;
      EXPECT_TRUE(exists) << c.what;
    } else {
      EXPECT_FALSE(r.first) << c.what;
      EXPECT_EQ(r.second, std::string("a page may open windows only on http, https, local pages and about:blank, "
                                      "not on `") + c.refused_scheme + ":` addresses")
          << c.what;
      EXPECT_FALSE(exists) << c.what;
    }
  }
}

}  // namespace
