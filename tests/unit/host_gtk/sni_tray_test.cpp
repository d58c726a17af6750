// The StatusNotifierItem's pixmap and the dbusmenu's labels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/gtk/sni_tray.h"

namespace host::gtk {
namespace {

TEST(SniPixmap, IsArgbInNetworkOrder) {
  // Two pixels: opaque red, half-transparent blue-green.
  const std::uint8_t rgba[] = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0x80, 0xC0, 0x7F};
  const std::vector<std::uint8_t> argb = sni_argb32(Image{rgba, 2, 1});
  EXPECT_EQ(argb, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x00, 0x7F, 0x00, 0x80, 0xC0}));
}

TEST(SniPixmap, IsEmptyForAnEmptyOrOversizedImage) {
  static std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_TRUE(sni_argb32(Image{}).empty());
  EXPECT_TRUE(sni_argb32(Image{pixel, 0, 1}).empty());
  EXPECT_TRUE(sni_argb32(Image{nullptr, 1, 1}).empty());
  EXPECT_TRUE(sni_argb32(Image{pixel, 1025, 1}).empty());  // bound checked before any read
  EXPECT_EQ(sni_argb32(Image{pixel, 1, 1}).size(), 4u);
}

TEST(DbusmenuLabel, DoublesUnderscoresOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"静音模式", "静音模式"}, {"a_b", "a__b"}, {"__", "____"}, {"", ""}, {"版本 1.0.6(检查更新)", "版本 1.0.6(检查更新)"}};
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_label(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace host::gtk
