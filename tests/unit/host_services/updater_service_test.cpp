// The updater service reads its settings when it starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/services/services.h"
#include "unit/support/fake_backend.h"

namespace {

// Starts the updater service on a table of settings blocks and compares the outcome with the one
// the row names. A row's block goes into the context under plugins["updater"] before the fake app
// takes that context over, because start() gets only the app's handle. Error texts are compared
// whole, so rewording a message in the settings reader fails here too.
struct SettingsCase {
  const char* what;
  nlohmann::json block;  // null: no "updater" block
  const char* error;     // nullptr: the service starts
};

class UpdaterStart : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UpdaterStart, RefusesSettingsThatCannotBeRead) {
  const SettingsCase& c = GetParam();
  host::AppContext context;
  if (!c.block.is_null()) context.config.plugins["updater"] = c.block;
  testing_support::FakeApp app(std::move(context));
  host::services::Updater updater;
  host::Status started = updater.start(app.handle());
  if (c.error) {
    // Ends the test if the service started after all, since the next line reads error(), which
    // needs a failed Status.
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_EQ(started.error().message, std::string("the updater's settings are invalid: ") + c.error) << c.what;
  } else {
    EXPECT_TRUE(started.ok()) << c.what << ": " << started.error().message;
  }
}

// The outer pairs become a JSON object, and the braces around the one URL make it an array.
const nlohmann::json kGood = {{"endpoints", {"https://update.example/pc/quibex/latest.json"}}, {"pubkey", "a2V5"}};

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterStart,
    ::testing::Values(
        SettingsCase{"https endpoint", kGood, nullptr},
        SettingsCase{"http endpoint",
                     {{"endpoints", {"http://update.example/pc/quibex/latest.json"}}, {"pubkey", "a2V5"}},
                     "The configured updater endpoint must use a secure protocol like `https`."},
        SettingsCase{"http allowed on purpose",
                     {{"endpoints", {"http://update.example/x"}}, {"pubkey", "a2V5"},
                      {"dangerousInsecureTransportProtocol", true}},
                     nullptr},
        SettingsCase{"no public key", {{"endpoints", {"https://update.example/x"}}}, "missing field `pubkey`"},
        SettingsCase{"no settings block", nullptr, "invalid type: expected the updater settings to be an object"}));

}  // namespace
