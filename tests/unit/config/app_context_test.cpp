/*
 * Builds the application context and checks its parts against each other and against the settings
 * they come from. The first test examines one context: names and version, icons, the authority
 * with its command table, the pages, the bridge scripts, the window option reader and the updater
 * CA bundle. The second builds two contexts and compares selected fields, which shows that a
 * second build is not altered by the first.
 */
#include <nlohmann/json.hpp>

#include "config/app_context.h"

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "config/default_icon.h"

namespace {

using gamebox::config::build_app_context;

TEST(AppContext, HoldsEveryPart) {
  const host::AppContext context = build_app_context();

  EXPECT_EQ(context.config.display_name, context.package_info.app_name);
  // Fatal on a mismatch, since the next line indexes the window list.
  ASSERT_EQ(context.config.app.windows.size(), 1u);
  EXPECT_EQ(context.config.app.windows[0].title, context.package_info.app_name);
  EXPECT_EQ(context.package_info.app_version.to_string(), context.config.app_version);

  EXPECT_FALSE(context.tray_icon_file.has_value());
  EXPECT_FALSE(context.tray_icon.has_value());
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  // Compares addresses, not pixels: the context refers to the compiled-in bytes instead of owning
  // a copy.
  EXPECT_EQ(context.default_window_icon->rgba, gamebox::config::default_window_icon_pixels().data());

  ASSERT_NE(context.authority, nullptr);
  EXPECT_FALSE(context.authority->table().guard_app_commands);
  EXPECT_EQ(context.authority->manifests().size(), 15u);
  EXPECT_FALSE(context.authority->table().allowed_commands.empty());

  ASSERT_NE(context.pages, nullptr);
  EXPECT_TRUE(context.pages->get("/index.html").has_value());
  EXPECT_EQ(context.bridge_scripts.size(), 6u);

  // Fatal, because the calls below need a reader that is set.
  ASSERT_TRUE(context.read_window_options);
  auto options = context.read_window_options(nlohmann::json{{"label", "x"}, {"theme", "DARK"}});
  ASSERT_TRUE(options.ok()) << options.error().message;
  EXPECT_EQ(options->theme, host::Theme::Dark);
  EXPECT_FALSE(context.read_window_options(nlohmann::json{{"nope", 1}}).ok());

  EXPECT_FALSE(context.updater_ca_bundle.empty());
  EXPECT_EQ(context.updater_ca_bundle.data(), gamebox::settings::updater_ca_bundle().data());
}

TEST(AppContext, TwoBuildsAreEqual) {
  const host::AppContext a = build_app_context();
  const host::AppContext b = build_app_context();
  EXPECT_EQ(a.config.display_name, b.config.display_name);
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_TRUE(a.config.app.windows == b.config.app.windows);
  EXPECT_EQ(a.config.plugins, b.config.plugins);
  EXPECT_EQ(a.package_info.app_name, b.package_info.app_name);
  EXPECT_EQ(a.package_info.app_version, b.package_info.app_version);
  EXPECT_EQ(a.authority->table().allowed_commands.size(), b.authority->table().allowed_commands.size());
  EXPECT_EQ(a.authority->manifests().size(), b.authority->manifests().size());
  EXPECT_EQ(a.pages->get("/index.html"), b.pages->get("/index.html"));
  // Equal addresses mean that both contexts share one script table, while the page above is
  // compared by content.
  EXPECT_EQ(a.bridge_scripts.data(), b.bridge_scripts.data());
}

}  // namespace
