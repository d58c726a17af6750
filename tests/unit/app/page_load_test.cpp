/*
 * Checks which scripts and window operations handle_page_load sends to the backend for a given
 * window, load phase and address. Each row of one table builds a fake application with three
 * windows, calls the hook once, runs the work that it posted and compares the backend's whole log,
 * in order, with the expected lines. Script texts in the log are first replaced by short names to
 * keep the table readable. Two further tests check that the hook panics when the main window is
 * missing or a script cannot be handed over.
 */
#include "src/page_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/page_scripts.h"
#include "unit/support/fake_backend.h"

namespace {

using host::PageLoadKind;
constexpr auto Started = PageLoadKind::Started;
constexpr auto Finished = PageLoadKind::Finished;

// Replaces the script texts in the fake's log by their names.
std::string name_of(const std::string& entry) {
  using namespace gamebox::page_scripts;
  // The last text is not taken from page_scripts: it is the reload command itself, and its line
  // end has to match as well.
  const std::pair<std::string_view, const char*> names[] = {
      {base_script(), "base"},
      {title_sync_script(), "title_sync"},
      {hide_top_frame_script(), "hide_top_frame"},
      {client_title_script(), "client_title"},
      {link_script(), "link"},
      {window_open_script(), "window_open"},
      {"window.location.reload();\r\n", "reload"},
  };
  for (auto [text, name] : names) {
    auto pos = entry.find(std::string(text));
    // The script must reach the end of the entry. The part before it is kept, so "eval main "
    // followed by the base script becomes "eval main base".
    if (pos != std::string::npos && pos + text.size() == entry.size()) return entry.substr(0, pos) + name;
  }
  // Entries without a script, such as "close newwindow", pass unchanged. An unknown script also
  // stays as it is and makes the comparison fail.
  return entry;
}

// The expected list is the complete log, so an extra or reordered operation fails too; the first
// field only names the case in a failure.
struct Case {
  const char* what;
  const char* label;
  PageLoadKind kind;
  const char* url;
  std::vector<std::string> expected;
};

class PageLoadTest : public ::testing::TestWithParam<Case> {};

TEST_P(PageLoadTest, RunsTheScriptsAndOperationsInOrder) {
  const Case& c = GetParam();
  testing_support::FakeApp app;
  // The main window is present even when the event comes from another one, because the login cases
  // reload it and its absence is fatal.
  app.backend.windows = {"main", "newwindow", "AbCdEf0123456789"};
  host::Webview webview(app.core, c.label);
  gamebox::handle_page_load(webview, host::PageLoadEvent{c.kind, c.url});
  app.backend.run_pending();  // posted closes happen after the hook
  std::vector<std::string> got;
  for (const auto& e : app.backend.log()) got.push_back(name_of(e));
  EXPECT_EQ(got, c.expected) << c.what;
}

const std::string kPortal = "https://www.quibex.com";

// The base script comes first in every row. A login callback counts only outside main and on
// exactly the portal's host, whatever the scheme or port; its markers are case-sensitive, and it
// wins over the client marker. The client marker is looked for in the query, not the fragment, and
// as a piece of text: is_client=12 contains is_client=1 and so counts.
INSTANTIATE_TEST_SUITE_P(
    DecisionTable, PageLoadTest,
    ::testing::Values(
        Case{"ordinary page in main, started", "main", Started, "https://www.quibex.com/pc.php",
             {"eval main base", "set_title main 岚岫游戏盒子"}},
        Case{"ordinary page in main, finished", "main", Finished, "https://www.quibex.com/pc.php",
             {"eval main base", "eval main link", "eval main window_open"}},
        Case{"ordinary page in a pop-up, started", "newwindow", Started, "https://other.example/game",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"ordinary page in a link window, finished", "AbCdEf0123456789", Finished, "https://other.example/",
             {"eval AbCdEf0123456789 base", "eval AbCdEf0123456789 link"}},
        Case{"client page started", "main", Started, "https://www.quibex.com/game?is_client=1",
             {"eval main base", "eval main hide_top_frame", "eval main client_title"}},
        Case{"client page finished", "newwindow", Finished, "https://g.example/x?a=1&is_client=12",
             {"eval newwindow base", "set_maximizable newwindow true", "maximize newwindow",
              "set_resizable newwindow true"}},
        Case{"client marker in the fragment only", "main", Started, "https://www.quibex.com/x#is_client=1",
             {"eval main base", "set_title main 岚岫游戏盒子"}},
        Case{"weixin login callback, started", "newwindow", Started,
             "https://www.quibex.com/index.php?m=Login&a=weixin&code=1",
             {"eval newwindow base", "eval main reload", "close newwindow"}},
        Case{"qq login callback with a port, finished", "newwindow", Finished,
             "https://www.quibex.com:8443/login/qqcallback/done",
             {"eval newwindow base", "eval main reload", "close newwindow"}},
        Case{"weibo callback", "newwindow", Started, "http://www.quibex.com/login/weibocallback?x=1",
             {"eval newwindow base", "eval main reload", "close newwindow"}},
        Case{"callback page that is also a client page takes the login branch", "newwindow", Started,
             "https://www.quibex.com/?m=Login&a=weixin&is_client=1",
             {"eval newwindow base", "eval main reload", "close newwindow"}},
        Case{"callback URL in main is an ordinary page", "main", Started,
             "https://www.quibex.com/?m=Login&a=weixin", {"eval main base", "set_title main 岚岫游戏盒子"}},
        Case{"a longer host that ends with the portal host", "newwindow", Started,
             "https://evil.www.quibex.com.example/?m=Login&a=weixin",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"a host that only ends with the portal host", "newwindow", Started,
             "https://notwww.quibex.com/?m=Login&a=weixin", {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"an IP address host", "newwindow", Started, "https://127.0.0.1/login/qqcallback",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"marker in another letter case", "newwindow", Started, "https://www.quibex.com/Login/QQCallback",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"query marker in another letter case", "newwindow", Started,
             "https://www.quibex.com/?m=login&a=weixin", {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"query marker in the path", "newwindow", Started, "https://www.quibex.com/m=Login&a=weixin",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"query marker in the fragment", "newwindow", Started, "https://www.quibex.com/#m=Login&a=weixin",
             {"eval newwindow base", "eval newwindow title_sync"}},
        Case{"an unparsable address is an ordinary page", "main", Finished, "not a url",
             {"eval main base", "eval main link", "eval main window_open"}}));

// The event comes from a window that exists and the address is an ordinary one, yet the hook still
// panics: it needs the main window for any load.
TEST(PageLoad, MissingMainWindowIsFatal) {
  testing_support::FakeApp app;
  app.backend.windows = {"newwindow"};
  host::Webview webview(app.core, "newwindow");
  EXPECT_THROW(gamebox::handle_page_load(webview, {Started, "https://x.example/"}), host::Panic);
}

TEST(PageLoad, FailedScriptHandOverIsFatal) {
  testing_support::FakeApp app;
  // Makes the fake refuse script calls. The hook's first logged step is such a call, so it fails
  // even for an ordinary page.
  app.backend.failing.insert("eval");
  host::Webview webview(app.core, "main");
  EXPECT_THROW(gamebox::handle_page_load(webview, {Started, "https://x.example/"}), host::Panic);
}

}  // namespace
