// The host's own page scripts: the embedded texts are the files of
// host/scripts, they are valid scripts, and they behave as the page protocol
// says (run under node against a fake page, see page_harness.js).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "host/scripts/scripts.h"
#include "unit/host_scripts/node_runner.h"

namespace {

using gamebox::test::find_node;
using gamebox::test::lines_of;
using gamebox::test::run_program;
using gamebox::test::TempDir;

// GAMEBOX_SOURCE_DIR must be defined by the build as a string. The scripts, the harness and the
// cases file are read from that tree when the test runs, so the program needs the sources to be
// present. kHarness and kCases are built from this constant and have to stay below it, because
// constants in one file are initialised in order.
const std::string kSourceDir = GAMEBOX_SOURCE_DIR;
const std::string kHarness = kSourceDir + "/tests/unit/host_scripts/page_harness.js";
const std::string kCases = kSourceDir + "/tests/unit/host_scripts/internal_cases.js";

// A file that cannot be opened gives an empty string and no error, so the caller has to check for
// that. Binary mode keeps line ends as they are, which the byte comparison with the embedded text
// needs.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One embedded script. The file name serves twice: under host/scripts when the texts are compared,
// and as the name in the temporary folder that node reads.
struct Script {
  const char* file;
  std::string_view (*text)();
  std::vector<std::string_view> must_contain;
};

// Built on the first call and kept until the program ends, so callers may hold the reference. A
// script added here is picked up by the text checks, the syntax check and the folder for the
// behaviour cases.
const std::vector<Script>& scripts() {
  static const std::vector<Script> table = {
      {"internal.js",
       host::scripts::internal,
       {"__GAMEBOX_INTERNALS__", "__GAMEBOX_METADATA__", "__gamebox_ipc_request", "__gamebox_ipc_response",
        "__CHANNEL__:"}},
      {"dialog_init.js", host::scripts::dialog_init, {"plugin:dialog|message", "plugin:dialog|confirm"}},
      {"shell_init.js", host::scripts::shell_init, {"plugin:shell|open", "_blank"}},
      {"opener_init.js", host::scripts::opener_init, {"plugin:opener|open_url"}},
  };
  return table;
}

TEST(HostScripts, EmbeddedTextsAreTheFiles) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.file);
    const std::string on_disk = read_file(kSourceDir + "/host/scripts/" + script.file);
    // A missing file also reads as empty, and without this stop an empty embedded text would match
    // it.
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(script.text(), on_disk);
    for (std::string_view needle : script.must_contain) {
      EXPECT_NE(script.text().find(needle), std::string_view::npos) << needle;
    }
  }
}

TEST(HostScripts, InitScriptsUseTheInternalsNotTheBridge) {
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.file);
    EXPECT_EQ(script.text().find("__BRIDGE__"), std::string_view::npos);
  }
}

TEST(HostScripts, TextsAreValidScripts) {
  const auto node = find_node();
  if (!node) {
    GTEST_SKIP() << "node is not installed";
  }
  TempDir dir;
  for (const Script& script : scripts()) {
    SCOPED_TRACE(script.file);
    dir.write(script.file, script.text());
    // With --check node parses the file without running it. An exit code of 127 (node could not be
    // started) or -1 (it was killed) fails the comparison as well.
    const auto result = run_program({*node, "--check", (dir.path() / script.file).string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
  }
}

// ---- behaviour, one node run per case ----

const char* const kCaseNames[] = {
    "invoke_sends_request_and_resolves",
    "invoke_without_arguments_sends_empty_object",
    "invoke_rejects_with_the_host_error_text",
    "invoke_refuses_bad_input_without_sending",
    "answers_are_matched_by_id",
    "malformed_answers_are_ignored",
    "byte_arrays_travel_as_number_lists",
    "channel_messages_arrive_in_index_order",
    "channel_end_marker_waits_for_earlier_messages",
    "channel_drops_duplicates_and_bad_indexes",
    "channel_handler_errors_do_not_stop_delivery",
    "callbacks_once_and_unregister",
    "internals_are_fixed_and_carry_metadata",
    "alert_sends_message_and_returns_at_once",
    "alert_ignores_a_refused_dialog",
    "confirm_returns_the_promise_of_the_answer",
    "blank_target_links_go_to_the_shell",
    "shell_finds_the_anchor_above_the_clicked_element",
    "shell_acts_even_when_the_click_was_cancelled",
    "other_origin_links_go_to_the_opener",
    "opener_leaves_cancelled_clicks_alone",
    "a_blank_link_is_opened_once_by_the_shell",
    "init_scripts_do_nothing_without_internals",
};

// The TEST_P cases run as the suite Internals/ScriptBehaviour and the TEST_F ones as
// ScriptBehaviour, so the set-up below runs once for each of the two suites, not once for each
// case. The TEST_F cases have no parameter and must not call GetParam.
class ScriptBehaviour : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // Without node dir_ stays null, which is why every test looks at node_ before it uses dir_.
    node_ = find_node();
    if (!node_) {
      return;
    }
    dir_ = std::make_unique<TempDir>();
    for (const Script& script : scripts()) {
      dir_->write(script.file, script.text());
    }
  }
  // Dropping the folder here removes it from disk when the suite ends, and the next suite then
  // makes its own.
  static void TearDownTestSuite() { dir_.reset(); }

  static std::optional<std::string> node_;
  static std::unique_ptr<TempDir> dir_;
};
std::optional<std::string> ScriptBehaviour::node_;
std::unique_ptr<TempDir> ScriptBehaviour::dir_;

TEST_P(ScriptBehaviour, Case) {
  if (!node_) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::string name = GetParam();
  const auto result = run_program({*node_, kHarness, dir_->path().string(), kCases, name});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const auto lines = lines_of(result.output);
  // The whole line has to match. A harness that exits with 0 without having run the named case
  // fails here.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ok " + name), lines.end()) << result.output;
}

// The case name becomes part of the test name, so a new one may hold only letters, digits and
// underscores, and must be unique.
INSTANTIATE_TEST_SUITE_P(Internals, ScriptBehaviour, testing::ValuesIn(kCaseNames),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The sets are compared both ways: a case missing from kCaseNames fails, and so does a name the
// cases file no longer has. Anything else printed with --list would count as a name, standard
// error included.
TEST_F(ScriptBehaviour, EveryCaseOfTheCasesFileIsListed) {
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

// The counterpart of Case: it shows that a broken page gives both a failing exit code and no "ok"
// line, so the two checks made there can really fail.
TEST_F(ScriptBehaviour, AFailingCaseIsReported) {
  if (!node_) {
    GTEST_SKIP() << "node is not installed";
  }
  // Without internal.js, invoke is missing: the harness must say so.
  TempDir empty;
  const auto result =
      run_program({*node_, kHarness, empty.path().string(), kCases, "invoke_sends_request_and_resolves"});
  EXPECT_NE(result.exit_code, 0);
  const auto lines = lines_of(result.output);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "ok invoke_sends_request_and_resolves"), lines.end())
      << result.output;
}

}  // namespace
