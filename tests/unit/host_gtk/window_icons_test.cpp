// Decoding the PNG images of the windows' icon list, with its size bound.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/gtk/window_icons.h"

namespace host::gtk {
namespace {

// Checks how PNG bytes become pixbufs, with icon files from the source tree as good input and
// altered copies of one as bad input. Two tests call pixbuf_from_png directly, and the last fills
// an AppContext and reads back the list that window_icon_list builds. A file that cannot be opened
// gives an empty string here, so the first two tests check the size before they use the bytes.
std::string icon_file(const std::string& name) {
  std::ifstream in(std::string(GAMEBOX_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowIconPng, DecodesTheIconFiles) {
  for (auto [name, side] : {std::pair{"hicolor/16x16.png", 16}, {"128x128@2x.png", 256}}) {
    const std::string png = icon_file(name);
    ASSERT_FALSE(png.empty()) << name;
    GdkPixbuf* p = pixbuf_from_png(png);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(gdk_pixbuf_get_width(p), side);
    EXPECT_EQ(gdk_pixbuf_get_height(p), side);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
    g_object_unref(p);
  }
}

TEST(WindowIconPng, RefusesWhatIsNotASmallWholePng) {
  const std::string good = icon_file("hicolor/16x16.png");
  // The changes below write up to index 23, and one case takes the first 24 bytes.
  ASSERT_GT(good.size(), 40u);
  std::string huge = good;  // the header claims 5000 x 5000 pixels
  // A PNG keeps its width in bytes 16 to 19 and its height in bytes 20 to 23, highest byte first:
  // 0x13 * 256 + 0x88 = 4864 + 136 = 5000.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x13, huge[19] = static_cast<char>(0x88);
  huge[20] = 0, huge[21] = 0, huge[22] = 0x13, huge[23] = static_cast<char>(0x88);
  std::string zero = good;  // zero width
  zero[16] = zero[17] = zero[18] = zero[19] = 0;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a PNG", "GIF89a and then some more bytes to pass the length"},
      {"only the signature and the header", good.substr(0, 24)},
      {"cut off in the image data", good.substr(0, good.size() / 2)},
      {"larger than 1024 pixels", huge},
      {"zero pixels wide", zero},
  };
  for (const auto& c : cases) {
    GdkPixbuf* p = pixbuf_from_png(c.bytes);
    EXPECT_EQ(p, nullptr) << c.what;
    if (p) g_object_unref(p);
  }
}

TEST(WindowIconList, HoldsTheDefaultIconAndEveryDecodableSize) {
  static std::uint8_t rgba[4 * 4 * 4] = {};
  AppContext context;
  context.default_window_icon = Image{rgba, 4, 4};
  static const std::string png16 = icon_file("hicolor/16x16.png");
  static const std::string png256 = icon_file("128x128@2x.png");
  context.window_icon_pngs = {png16, "not a png", png256};
  GList* list = window_icon_list(context);
  std::vector<int> sides;
  for (GList* l = list; l; l = l->next) sides.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
  g_list_free_full(list, g_object_unref);
  // The default icon comes first, then the PNGs in their given order. The undecodable entry is
  // skipped and does not end the list.
  EXPECT_EQ(sides, (std::vector<int>{4, 16, 256}));
}

}  // namespace
}  // namespace host::gtk
