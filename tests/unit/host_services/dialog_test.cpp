// The dialog service's "message" command: the buttons a page asks for, and
// the answer that says which one was chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/services/services.h"
#include "unit/support/fake_backend.h"

namespace {

using Kind = host::DialogButtons::Kind;
using testing_support::FakeApp;

// What the page would get back: the answer when ok is true, the error text when it is false.
struct Outcome {
  bool ok = false;
  nlohmann::json value;
};

// Sends "message" with `args` to the service; the dialog answers `choice`.
struct MessageRun {
  FakeApp app{host::AppContext{}, 1};
  // Stays empty when no answer came, so the tests assert it before they read through it.
  std::optional<Outcome> outcome;
  std::vector<host::MessageDialog> shown;

  // Runs the whole exchange, so a test only has to look at the fields afterwards. The choice is
  // queued before the command is sent, because the fake dialog takes its answer from that list.
  MessageRun(const nlohmann::json& args, int choice) {
    app.backend.dialog_answers.push_back(choice);
    auto done = std::make_shared<std::atomic<bool>>(false);
    host::Invocation inv("plugin:dialog|message", args, "main", "main", host::acl::PageOrigin{},
                         [this, done](bool ok, nlohmann::json v) {
                           // Written before done is set: once the wait below sees done as true,
                           // the outcome is complete.
                           outcome = Outcome{ok, std::move(v)};
                           done->store(true);
                         });
    host::services::Dialog dialog;
    // True also for requests that are then refused, as the rows of MessageBadButtons show; the
    // refusal arrives through the callback.
    EXPECT_TRUE(dialog.invoke(app.handle(), inv));
    EXPECT_TRUE(app.backend.run_until([&] { return done->load(); }));
    // Taken after the answer, so an empty list means that the request was answered without a
    // dialog.
    shown = app.backend.dialogs();
  }
};

// One button set with the dialog's choice and the expected answer. Built-in sets have no labels
// and answer with a fixed name; custom sets answer with the label itself. In the rows for a
// dismissed dialog (-1) the answer is that of the last button: "Ok" for Ok, "Cancel" for OkCancel,
// the third label for YesNoCancelCustom.
struct ButtonsCase {
  const char* what;
  nlohmann::json buttons;  // null: left out
  int choice;              // the button index the dialog answers, -1 none
  Kind kind;
  std::vector<std::string> labels;
  nlohmann::json answer;
};

class MessageButtons : public ::testing::TestWithParam<ButtonsCase> {};

TEST_P(MessageButtons, ShowsTheButtonsAskedForAndAnswersTheOneChosen) {
  const ButtonsCase& c = GetParam();
  nlohmann::json args = {{"message", "正文"}};
  // A null is not sent at all, so the first row tests a request without the key and not one with a
  // null in it.
  if (!c.buttons.is_null()) args["buttons"] = c.buttons;
  MessageRun run(args, c.choice);
  ASSERT_TRUE(run.outcome) << c.what;
  EXPECT_TRUE(run.outcome->ok) << c.what << ": " << run.outcome->value;
  EXPECT_EQ(run.outcome->value, c.answer) << c.what;
  // Must hold before shown[0] is read; it also catches a service that shows the dialog twice.
  ASSERT_EQ(run.shown.size(), 1u) << c.what;
  EXPECT_EQ(run.shown[0].text, "正文");
  EXPECT_EQ(run.shown[0].buttons.kind, c.kind) << c.what;
  EXPECT_EQ(run.shown[0].buttons.labels, c.labels) << c.what;
}

// The nested braces for the custom sets make JSON objects with one key: {{"OkCustom", "x"}} is
// {"OkCustom": "x"}, and a list of plain texts inside becomes an array.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageButtons,
    ::testing::Values(
        ButtonsCase{"no buttons", nullptr, 0, Kind::Ok, {}, "Ok"},
        ButtonsCase{"Ok", "Ok", 0, Kind::Ok, {}, "Ok"},
        ButtonsCase{"Ok dismissed", "Ok", -1, Kind::Ok, {}, "Ok"},
        ButtonsCase{"OkCancel, ok", "OkCancel", 0, Kind::OkCancel, {}, "Ok"},
        ButtonsCase{"OkCancel, cancel", "OkCancel", 1, Kind::OkCancel, {}, "Cancel"},
        ButtonsCase{"OkCancel dismissed", "OkCancel", -1, Kind::OkCancel, {}, "Cancel"},
        ButtonsCase{"YesNo, yes", "YesNo", 0, Kind::YesNo, {}, "Yes"},
        ButtonsCase{"YesNo, no", "YesNo", 1, Kind::YesNo, {}, "No"},
        ButtonsCase{"YesNoCancel, no", "YesNoCancel", 1, Kind::YesNoCancel, {}, "No"},
        ButtonsCase{"YesNoCancel, cancel", "YesNoCancel", 2, Kind::YesNoCancel, {}, "Cancel"},
        ButtonsCase{"YesNoCancel dismissed", "YesNoCancel", -1, Kind::YesNoCancel, {}, "Cancel"},
        ButtonsCase{"OkCustom", {{"OkCustom", "好的"}}, 0, Kind::OkCustom, {"好的"}, "好的"},
        ButtonsCase{"OkCancelCustom, second", {{"OkCancelCustom", {"保存", "放弃"}}}, 1, Kind::OkCancelCustom,
                    {"保存", "放弃"}, "放弃"},
        ButtonsCase{"YesNoCancelCustom, first", {{"YesNoCancelCustom", {"是", "否", "取消"}}}, 0,
                    Kind::YesNoCancelCustom, {"是", "否", "取消"}, "是"},
        ButtonsCase{"YesNoCancelCustom dismissed", {{"YesNoCancelCustom", {"是", "否", "取消"}}}, -1,
                    Kind::YesNoCancelCustom, {"是", "否", "取消"}, "取消"}));

// The label counts although no buttons are named, and the answer is that label, not "Ok". This
// plain test may share the name MessageButtons because the table runs as Table/MessageButtons,
// which is a separate suite.
TEST(MessageButtons, AnOkLabelAloneMakesOneCustomButton) {
  MessageRun run({{"message", "m"}, {"okButtonLabel", "知道了"}}, 0);
  ASSERT_TRUE(run.outcome && run.outcome->ok);
  EXPECT_EQ(run.outcome->value, "知道了");
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_EQ(run.shown[0].buttons.kind, Kind::OkCustom);
}

// reason is only the end of the message; the beginning is the same for every row and is added in
// the test.
struct BadButtons {
  const char* what;
  nlohmann::json buttons;
  const char* reason;
};

class MessageBadButtons : public ::testing::TestWithParam<BadButtons> {};

// The answer 0 is queued here as well but must stay unused, since the arguments are checked before
// a dialog is shown.
TEST_P(MessageBadButtons, AreRejectedWithoutADialog) {
  const BadButtons& c = GetParam();
  MessageRun run({{"message", "m"}, {"buttons", c.buttons}}, 0);
  ASSERT_TRUE(run.outcome) << c.what;
  EXPECT_FALSE(run.outcome->ok) << c.what;
  // The full text is compared, so any change of wording, or of the order in which the names are
  // listed, has to be made in the table too.
  EXPECT_EQ(run.outcome->value, std::string("invalid args `buttons` for command `message`: ") + c.reason) << c.what;
  EXPECT_TRUE(run.shown.empty()) << c.what;
}

// An unknown plain name is answered with all seven names, but an unknown key of an object only
// with the three custom ones. For the custom lists a wrong number of labels and a label that is
// not a text have different reasons.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageBadButtons,
    ::testing::Values(
        BadButtons{"unknown name", "Maybe",
                   "unknown variant `Maybe`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, "
                   "`OkCancelCustom`, `YesNoCancelCustom`"},
        BadButtons{"a number", 3, "expected a button set name or an object with one key"},
        BadButtons{"two keys", {{"OkCustom", "a"}, {"YesNo", 1}}, "expected a button set name or an object with one key"},
        BadButtons{"unknown custom", {{"MaybeCustom", "a"}},
                   "unknown variant `MaybeCustom`, expected one of `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`"},
        BadButtons{"too few labels", {{"OkCancelCustom", {"a"}}}, "`OkCancelCustom` takes 2 texts"},
        BadButtons{"too many labels", {{"YesNoCancelCustom", {"a", "b", "c", "d"}}}, "`YesNoCancelCustom` takes 3 texts"},
        BadButtons{"a label that is not a text", {{"OkCancelCustom", {"a", 1}}}, "`OkCancelCustom` takes texts"},
        BadButtons{"OkCustom with a list", {{"OkCustom", {"a", "b"}}}, "`OkCustom` takes 1 text"}));

}  // namespace
