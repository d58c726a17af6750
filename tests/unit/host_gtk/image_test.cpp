// Images that pages hand to the host: the formats decoded, the bounds on what
// a page may make the host decode, and reading a file only inside the
// application's own folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/gtk/page_objects.h"

namespace host::gtk {
namespace {

// Makes test pictures with GdkPixbuf itself. The fill colour is read as 0xRRGGBBAA, and an empty
// vector means that the encoder for this type failed.
std::vector<std::uint8_t> encode(int width, int height, const char* type, guint32 fill = 0x11223344) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pb, fill);
  gchar* buffer = nullptr;
  gsize size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(pb, &buffer, &size, type, nullptr, nullptr);
  // Released before the result is looked at, so both ways out free the picture.
  g_object_unref(pb);
  if (!ok) return {};
  // The encoded bytes belong to GLib and have to go back through g_free, so they are copied into a
  // vector first.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

TEST(ImageDecode, APngDecodesToItsPixels) {
  // Four different byte values, so swapped channels or alpha multiplied into the colours would
  // show in the checks below.
  auto png = encode(3, 2, "png", 0x10203040);
  ASSERT_FALSE(png.empty());
  auto image = decode_image(png);
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ((*image)->width(), 3u);
  EXPECT_EQ((*image)->height(), 2u);
  // 24 bytes, which means that rows follow one another without the padding a GdkPixbuf may have.
  ASSERT_EQ((*image)->rgba().size(), 3u * 2 * 4);
  EXPECT_EQ((*image)->rgba()[0], 0x10);
  EXPECT_EQ((*image)->rgba()[1], 0x20);
  EXPECT_EQ((*image)->rgba()[2], 0x30);
  EXPECT_EQ((*image)->rgba()[3], 0x40);
}

TEST(ImageDecode, RefusesWhatIsNotARasterImageOrIsBroken) {
  auto png = encode(4, 4, "png");
  // Keeps the PNG signature but loses the end of the data, so looking at the first bytes alone
  // would not refuse it.
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
      std::vector<std::uint8_t>(svg.begin(), svg.end()),
      truncated,
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode_image(bytes).ok()) << bytes.size();
  // An empty format name is the answer for anything that is not a known raster format; SVG counts
  // as unknown.
  EXPECT_EQ(image_format(std::vector<std::uint8_t>(svg.begin(), svg.end())), "");
}

TEST(ImageDecode, RefusesPicturesBeyondTheBounds) {
  auto png = encode(1, 1, "png");
  auto wide = encode(static_cast<int>(kMaxImageSide) + 1, 1, "png");
  auto wide_result = decode_image(wide);
  ASSERT_FALSE(wide_result.ok());
  // The text is checked so that the refusal is known to come from the size bound and not from some
  // other decoding error.
  EXPECT_NE(wide_result.error().message.find("larger"), std::string::npos);
  // Every side within bounds, the pixel count not.
  auto many = encode(static_cast<int>(kMaxImageSide), static_cast<int>(kMaxImagePixels / kMaxImageSide) + 1, "png");
  EXPECT_FALSE(decode_image(many).ok());
  // The largest allowed picture decodes.
  auto edge = encode(static_cast<int>(kMaxImageSide), 1, "png");
  EXPECT_TRUE(decode_image(edge).ok());

  // One byte over the file limit. Only the eight bytes of the PNG signature are real, so the start
  // looks like a PNG and the rest is zeros.
  std::vector<std::uint8_t> huge(kMaxImageFileBytes + 1, 0);
  std::copy(png.begin(), png.begin() + 8, huge.begin());
  EXPECT_FALSE(decode_image(huge).ok());
}

// The count must be exactly width * height * 4: a 2 by 2 image takes 16 bytes, while 15 and 17 are
// both refused. A zero side is refused even where the product matches, as with 0 bytes for 0 by 5.
TEST(ImageRgba, TheByteCountMustMatchTheSize) {
  struct Case {
    std::size_t bytes;
    std::uint64_t width, height;
    bool ok;
  };
  const Case cases[] = {
      {16, 2, 2, true},   {15, 2, 2, false},  {17, 2, 2, false}, {0, 0, 0, false},
      {4, 1, 1, true},    {0, 0, 5, false},   {4 * kMaxImageSide, kMaxImageSide, 1, true},
      {4 * (kMaxImageSide + 1), kMaxImageSide + 1, 1, false},
      // width * height * 4 overflows 32 bits: refused by the bounds, not wrapped.
      {16, 1ull << 31, 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(image_from_rgba(std::vector<std::uint8_t>(c.bytes), c.width, c.height).ok(), c.ok)
        << c.bytes << " " << c.width << "x" << c.height;
}

TEST(ImageFormat, KnowsTheRasterFormatsByTheirFirstBytes) {
  EXPECT_EQ(image_format(encode(1, 1, "png")), "png");
  EXPECT_EQ(image_format(encode(1, 1, "jpeg")), "jpeg");
  EXPECT_EQ(image_format(encode(1, 1, "bmp")), "bmp");
  EXPECT_EQ(image_format(encode(1, 1, "ico")), "ico");
  // The WebP header contains NUL bytes, so its length of 16 is given; without it the string would
  // end after the fifth byte.
  const std::string gif = "GIF89a", webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  EXPECT_EQ(image_format(std::vector<std::uint8_t>(gif.begin(), gif.end())), "gif");
  EXPECT_EQ(image_format(std::vector<std::uint8_t>(webp.begin(), webp.end())), "webp");
  EXPECT_TRUE(decode_image(encode(2, 2, "jpeg")).ok());
  EXPECT_TRUE(decode_image(encode(2, 2, "bmp")).ok());
}

// Builds a small tree in which the allowed folder lies two levels below the scratch folder and the
// file to protect lies outside it, at the top. Two links inside the allowed folder lead out again,
// one to that file and one to the whole scratch folder.
class ContainedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gamebox-image-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
    // Two levels down, so that climbing with ".." twice from here arrives exactly at the folder
    // with secret.txt.
    root = base / "data" / "com.quibex.test";
    std::filesystem::create_directories(root / "icons");
    std::ofstream(root / "icons" / "a.png") << "inside";
    std::ofstream(base / "secret.txt") << "outside";
    std::filesystem::create_symlink(base / "secret.txt", root / "link.txt");
    std::filesystem::create_directory_symlink(base, root / "up");
  }
  void TearDown() override { std::filesystem::remove_all(base); }
  std::filesystem::path base, root;
};

TEST_F(ContainedFile, ReadsOnlyInsideTheFoldersAfterLinksAreResolved) {
  const std::vector<std::filesystem::path> roots = {root};
  auto inside = read_contained_file((root / "icons" / "a.png").string(), roots, 1024);
  ASSERT_TRUE(inside.ok()) << inside.error().message;
  // The content is compared as well, because reading the wrong file would also succeed.
  EXPECT_EQ(std::string(inside->begin(), inside->end()), "inside");

  const std::vector<std::string> refused = {
      (root / ".." / ".." / "secret.txt").string(),  // climbs out
      (root / "link.txt").string(),                  // a link that leads out
      (root / "up" / "secret.txt").string(),         // a linked folder that leads out
      (base / "secret.txt").string(),                // outside altogether
      "icons/a.png",                                 // relative
      (root / "missing.png").string(),
      root.string(),                                 // the folder itself
      root.string() + "-sibling/a.png",              // a name that only starts like the folder
      "",
  };
  // Every refusal here carries the same message, so a page cannot tell a missing file from one
  // that exists outside the folders.
  for (const auto& path : refused) {
    auto r = read_contained_file(path, roots, 1024);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().message.find("outside the application's own folders"), std::string::npos) << path;
  }
  // A folder within the allowed one passes the location rule but is not a file, so only the
  // failure is checked and not the message.
  auto dir = read_contained_file((root / "icons").string(), roots, 1024);
  EXPECT_FALSE(dir.ok());
  // The file has six bytes and the limit is three: it is refused, not cut short.
  EXPECT_FALSE(read_contained_file((root / "icons" / "a.png").string(), roots, 3).ok());
  // With no allowed folders nothing can be read, not even the file that succeeded above.
  EXPECT_FALSE(read_contained_file((root / "icons" / "a.png").string(), {}, 1024).ok());
}

TEST(AppFolders, AreTheXdgFoldersUnderTheIdentifier) {
  auto folders = app_folders("com.quibex.test");
  // The order is fixed as well: data, configuration, cache.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], std::filesystem::path(g_get_user_data_dir()) / "com.quibex.test");
  EXPECT_EQ(folders[1], std::filesystem::path(g_get_user_config_dir()) / "com.quibex.test");
  EXPECT_EQ(folders[2], std::filesystem::path(g_get_user_cache_dir()) / "com.quibex.test");
  // Joined to a base folder, an empty name or "." would give the shared XDG folder itself, ".."
  // its parent, and "a/b" a folder deeper down. Such identifiers yield no folders at all.
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_TRUE(app_folders(bad).empty()) << bad;
}

}  // namespace
}  // namespace host::gtk
