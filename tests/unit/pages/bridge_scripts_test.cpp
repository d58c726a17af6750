// The page bridge scripts: six texts in injection order, equal to the files
// of pages/bridge, valid scripts, and their behaviour in a fake page under
// node on top of the host's internals (tests/unit/host_scripts/page_harness.js
// with the cases of bridge_cases.js).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "host/scripts/scripts.h"
#include "pages/pages.h"
#include "unit/host_scripts/node_runner.h"

namespace {

using gamebox::test::find_node;
using gamebox::test::lines_of;
using gamebox::test::run_program;
using gamebox::test::TempDir;

const std::string kSourceDir = GAMEBOX_SOURCE_DIR;
const std::string kHarness = kSourceDir + "/tests/unit/host_scripts/page_harness.js";
const std::string kCases = kSourceDir + "/tests/unit/pages/bridge_cases.js";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bundle as the build joins it: its parts in the order of parts.txt.
std::string joined_bundle() {
  const std::string dir = kSourceDir + "/pages/bridge/bundle/";
  std::ifstream list(dir + "parts.txt");
  std::string part, text;
  while (std::getline(list, part))
    if (!part.empty()) text += read_file(dir + part);
  return text;
}

struct BridgeFile {
  const char* file;       // under pages/bridge
  const char* namespace_;  // what the script puts on __BRIDGE__
};

const BridgeFile kBridgeFiles[] = {
    {"bridge.js", "__BRIDGE__ = "},
    {"dialog.js", "\"dialog\""},
    {"global-shortcut.js", "\"globalShortcut\""},
    {"opener.js", "\"opener\""},
    {"shell.js", "\"shell\""},
    {"updater.js", "\"updater\""},
};

TEST(BridgeScripts, SixTextsInOrderEqualToTheFiles) {
  const auto scripts = gamebox::pages::bridge_scripts();
  ASSERT_EQ(scripts.size(), 6u);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(kBridgeFiles[i].file);
    const std::string on_disk =
        i == 0 ? joined_bundle() : read_file(kSourceDir + "/pages/bridge/" + kBridgeFiles[i].file);
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(scripts[i], on_disk);
    EXPECT_NE(scripts[i].find("__BRIDGE__"), std::string_view::npos);
    EXPECT_NE(scripts[i].find(kBridgeFiles[i].namespace_), std::string_view::npos);
  }
}

TEST(BridgeScripts, ServiceScriptsAttachFixedNamespaces) {
  const auto scripts = gamebox::pages::bridge_scripts();
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    SCOPED_TRACE(kBridgeFiles[i].file);
    const std::string_view text = scripts[i];
    EXPECT_NE(text.find("if (!bridge)"), std::string_view::npos) << "does nothing without the bridge";
    EXPECT_NE(text.find("Object.defineProperty(bridge, "), std::string_view::npos);
    EXPECT_NE(text.find("writable: false"), std::string_view::npos);
    EXPECT_NE(text.find("enumerable: false"), std::string_view::npos);
    EXPECT_NE(text.find("configurable: false"), std::string_view::npos);
  }
}

TEST(BridgeScripts, TextsAreValidScripts) {
  const auto node = find_node();
  if (!node) {
    GTEST_SKIP() << "node is not installed";
  }
  TempDir dir;
  const auto scripts = gamebox::pages::bridge_scripts();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(kBridgeFiles[i].file);
    dir.write(kBridgeFiles[i].file, scripts[i]);
    const auto result = run_program({*node, "--check", (dir.path() / kBridgeFiles[i].file).string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
  }
}

// ---- behaviour, one node run per case ----

const char* const kCaseNames[] = {
    "bridge_has_its_namespaces",
    "service_namespaces_are_fixed",
    "services_do_nothing_without_the_bridge",
    "current_window_comes_from_metadata",
    "window_methods_send_window_commands",
    "get_by_label_without_such_window_is_null",
    "get_by_label_finds_the_window_without_creating_it",
    "bridge_window_prefers_window_methods",
    "bridge_window_constructor_creates_and_reports_created",
    "bridge_window_constructor_reports_the_host_error",
    "bridge_window_constructor_failure_without_listeners_is_quiet",
    "bridge_window_with_skip_sends_nothing",
    "unlisten_removes_a_local_handler",
    "core_invoke_and_channel",
    "mocks_replace_invoke_and_windows",
    "event_listen_and_emit",
    "app_path_and_tray_commands",
    "namespaces_built_on_first_use_are_plain_properties",
    "dialog_commands_and_buttons",
    "dialog_open_and_save_freeze_their_options",
    "global_shortcut_commands",
    "opener_commands",
    "shell_commands_and_events",
    "shell_event_emitter",
    "updater_install_before_download_rejects_without_sending",
    "updater_check_download_install",
    "updater_check_without_update_is_null",
    "starter_page_without_form_sends_nothing",
    "starter_script_answers_a_greet_form",
};

class BridgeBehaviour : public testing::TestWithParam<const char*> {
 protected:
  // The texts as the program carries them: the embedded bridge scripts, the
  // host's internals and the decompressed starter script.
  static void SetUpTestSuite() {
    node_ = find_node();
    if (!node_) {
      return;
    }
    dir_ = std::make_unique<TempDir>();
    const auto scripts = gamebox::pages::bridge_scripts();
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      dir_->write(kBridgeFiles[i].file, scripts[i]);
    }
    dir_->write("internal.js", host::scripts::internal());
    const auto main_js = gamebox::pages::make_embedded_pages()->get("/main.js");
    ASSERT_TRUE(main_js.has_value());
    dir_->write("main.js", std::string(main_js->begin(), main_js->end()));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::optional<std::string> node_;
  static std::unique_ptr<TempDir> dir_;
};
std::optional<std::string> BridgeBehaviour::node_;
std::unique_ptr<TempDir> BridgeBehaviour::dir_;

TEST_P(BridgeBehaviour, Case) {
  if (!node_) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::string name = GetParam();
  const auto result = run_program({*node_, kHarness, dir_->path().string(), kCases, name});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const auto lines = lines_of(result.output);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ok " + name), lines.end()) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Bridge, BridgeBehaviour, testing::ValuesIn(kCaseNames),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(BridgeBehaviour, EveryCaseOfTheCasesFileIsListed) {
  if (!node_) {
    GTEST_SKIP() << "node is not installed";
  }
  const auto result = run_program({*node_, kHarness, dir_->path().string(), kCases, "--list"});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const auto listed = lines_of(result.output);
  const std::set<std::string> in_file(listed.begin(), listed.end());
  const std::set<std::string> here(std::begin(kCaseNames), std::end(kCaseNames));
  EXPECT_EQ(in_file, here);
}

}  // namespace
