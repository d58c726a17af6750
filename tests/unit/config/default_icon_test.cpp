// The default window icon against the icon files in icons/: the compiled-in
// pixels must be the 32 x 32 image of icon.ico, decoded here independently.
#include "config/default_icon.h"
#include "config/app_context.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a whole file from the source tree's icons directory. EXPECT is used because the fatal
// ASSERT macros work only in functions returning void, so a missing file still gives an empty
// result that callers have to cope with.
Bytes read_file(const std::string& name) {
  const std::string path = std::string(GAMEBOX_SOURCE_DIR) + "/icons/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Big-endian read, the byte order of PNG and ICNS. Each byte is widened to unsigned first, since
// shifting a promoted int by 24 could reach its sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// Little-endian read, the byte order of the ICO directory.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Pixels run row by row from the top left, four bytes each in the order R, G, B, A. They stay
// empty when decoding fails before the rows are rebuilt.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;
};

// PNG's Paeth predictor: picks whichever of left, above and upper left is closest to a + b - c.
// Ties go to a, then b, and the decoder must keep that order to match the encoder. For a = 10, b =
// 20, c = 15 the estimate is 15, so c is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes an 8-bit RGBA, non-interlaced PNG (the form of every image in
// icons/); fails the test on anything else.
Rgba decode_png(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Rgba out;
  // The size is tested first, so the comparison cannot read past a short buffer.
  if (size < 8 || !std::equal(signature, signature + 8, data)) {
    ADD_FAILURE() << "not a PNG";
    return out;
  }
  // One compressed stream may be split over several IDAT chunks, so their bodies are joined before
  // inflating.
  Bytes idat;
  bool ended = false;
  // A chunk needs at least 12 bytes: length, type and CRC at four bytes each, around a body that
  // may be empty.
  for (std::size_t at = 8; at + 12 <= size && !ended;) {
    const std::uint32_t length = be32(data + at);
    // Compares with the space left instead of adding to the offset. The loop condition guarantees
    // that the subtraction does not wrap.
    if (length > size - at - 12) {
      ADD_FAILURE() << "PNG chunk runs past the end";
      return out;
    }
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = data + at + 8;
    // The CRC covers the type and the body but not the length field, hence length + 4 bytes
    // starting at the type.
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4));
    EXPECT_EQ(crc, be32(body + length)) << "bad CRC in chunk " << std::string(type, type + 4);
    const std::string kind(type, type + 4);
    if (kind == "IHDR") {
      EXPECT_EQ(length, 13u);
      out.width = be32(body);
      out.height = be32(body + 4);
      EXPECT_EQ(body[8], 8) << "bit depth";
      EXPECT_EQ(body[9], 6) << "colour type RGBA";
      EXPECT_EQ(body[12], 0) << "interlace";
    } else if (kind == "IDAT") {
      idat.insert(idat.end(), body, body + length);
    } else if (kind == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  EXPECT_TRUE(ended) << "PNG without IEND";
  const std::size_t stride = std::size_t{out.width} * 4;
  // Every stored row has one filter byte in front. A 32 x 32 image therefore inflates to (128 + 1)
  // * 32 = 4128 bytes, and any other size is an error.
  Bytes raw((stride + 1) * out.height);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
      raw_size != raw.size()) {
    ADD_FAILURE() << "PNG image data does not inflate to " << raw.size() << " bytes";
    return out;
  }
  out.pixels.assign(stride * out.height, 0);
  for (std::size_t y = 0; y < out.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* row = &out.pixels[y * stride];
    // The first row has nothing above it; PNG treats the missing neighbours as zero.
    const std::uint8_t* prior = y > 0 ? row - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      // Neighbours come from the output, already rebuilt, so rows and bytes must be processed in
      // ascending order. Four bytes back is the same channel of the pixel to the left.
      const int a = i >= 4 ? row[i - 4] : 0;
      const int b = prior ? prior[i] : 0;
      const int c = (prior && i >= 4) ? prior[i - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        // The sum is an int and does not wrap at 256: 200 and 100 give 150.
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: ADD_FAILURE() << "unknown filter " << int{filter}; return out;
      }
      // The addition is modulo 256: a stored 250 with a predictor of 10 gives 4.
      row[i] = static_cast<std::uint8_t>(in[i] + predictor);
    }
  }
  return out;
}

// Size and bit count are what the directory entry states; the decoded image has its own
// dimensions, so a test can compare the two.
struct IcoImage {
  std::uint32_t size = 0;  // width = height
  std::uint16_t bit_count = 0;
  Rgba image;
};

// Walks the directory, a 6-byte header followed by 16 bytes per image, and decodes each image as a
// PNG. On a broken directory it records a failure and returns the images read so far.
std::vector<IcoImage> read_ico(const Bytes& file) {
  std::vector<IcoImage> images;
  if (file.size() < 6) {
    ADD_FAILURE() << "icon.ico is too short";
    return images;
  }
  EXPECT_EQ(le16(&file[0]), 0);
  EXPECT_EQ(le16(&file[2]), 1) << "resource type icon";
  const std::size_t count = le16(&file[4]);
  if (file.size() < 6 + 16 * count) {
    ADD_FAILURE() << "icon.ico directory is cut short";
    return images;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &file[6 + 16 * i];
    IcoImage img;
    // A single byte cannot hold 256, so the format writes that size as 0.
    img.size = entry[0] == 0 ? 256 : entry[0];
    EXPECT_EQ(entry[0], entry[1]) << "square images only";
    EXPECT_EQ(le16(entry + 4), 1) << "planes";
    img.bit_count = le16(entry + 6);
    const std::uint32_t bytes = le32(entry + 8);
    const std::uint32_t offset = le32(entry + 12);
    // Checking the offset first keeps the subtraction from wrapping, and no sum of two file values
    // is formed that could overflow.
    if (offset > file.size() || bytes > file.size() - offset) {
      ADD_FAILURE() << "image " << i << " lies outside the file";
      return images;
    }
    img.image = decode_png(&file[offset], bytes);
    images.push_back(std::move(img));
  }
  return images;
}

TEST(DefaultWindowIcon, IsA32By32RgbaImage) {
  const host::Image icon = gamebox::config::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  const auto pixels = gamebox::config::default_window_icon_pixels();
  EXPECT_EQ(pixels.size(), 4096u);
  EXPECT_EQ(icon.rgba, pixels.data());  // refers to the constant bytes, no copy
}

TEST(DefaultWindowIcon, IcoHoldsSixPngImagesInOrder) {
  const auto images = read_ico(read_file("icon.ico"));
  std::vector<std::uint32_t> sizes;
  for (const auto& img : images) {
    sizes.push_back(img.size);
    EXPECT_EQ(img.bit_count, 32);
    EXPECT_EQ(img.image.width, img.size);
    EXPECT_EQ(img.image.height, img.size);
    // Fatal, because the alpha checks index into the pixels.
    ASSERT_EQ(img.image.pixels.size(), std::size_t{img.size} * img.size * 4);
    // Rounded tile: a transparent corner, an opaque centre.
    EXPECT_EQ(img.image.pixels[3], 0) << img.size;
    // Alpha of the centre pixel. For size 32 that is pixel 32 * 16 + 16 = 528, so byte 528 * 4 + 3
    // = 2115.
    EXPECT_EQ(img.image.pixels[(std::size_t{img.size} * (img.size / 2) + img.size / 2) * 4 + 3], 255) << img.size;
  }
  // The order counts as well: the next test takes the first image as the 32-pixel one.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{32, 16, 24, 48, 64, 256}));
}

TEST(DefaultWindowIcon, EqualsThe32PixelImageOfTheIcoPixelForPixel) {
  const auto images = read_ico(read_file("icon.ico"));
  ASSERT_FALSE(images.empty());
  ASSERT_EQ(images[0].size, 32u);
  const Bytes& expected = images[0].image.pixels;
  const auto pixels = gamebox::config::default_window_icon_pixels();
  ASSERT_EQ(expected.size(), pixels.size());
  // Compares one pixel at a time so that a failure names its position: i = 132 is pixel 33, at (1,
  // 1).
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const Bytes want(expected.begin() + static_cast<std::ptrdiff_t>(i), expected.begin() + static_cast<std::ptrdiff_t>(i + 4));
    const Bytes have(pixels.begin() + static_cast<std::ptrdiff_t>(i), pixels.begin() + static_cast<std::ptrdiff_t>(i + 4));
    ASSERT_EQ(have, want) << "pixel (" << (i / 4) % 32 << ", " << (i / 4) / 32 << ")";
  }
  // The bundle's 32x32.png shows the same picture.
  const Bytes png = read_file("32x32.png");
  EXPECT_EQ(decode_png(png.data(), png.size()).pixels, expected);
}

TEST(DefaultWindowIcon, TransparencyLiesAlongTheRoundedOutline) {
  const auto pixels = gamebox::config::default_window_icon_pixels();
  ASSERT_EQ(pixels.size(), 4096u);
  int opaque = 0, transparent = 0, partial = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int alpha = pixels[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
      if (alpha == 255) {
        ++opaque;
        continue;
      }
      alpha == 0 ? ++transparent : ++partial;
      // Only the four corners are rounded; a corner spans at most 8 pixels.
      const bool in_corner = (x < 8 || x >= 24) && (y < 8 || y >= 24);
      EXPECT_TRUE(in_corner) << "see-through pixel (" << x << ", " << y << ") away from the corners";
    }
  }
  EXPECT_EQ(opaque + transparent + partial, 1024);
  // Leaves at most 124 see-through pixels for the four corners together.
  EXPECT_GE(opaque, 900);
  EXPECT_GE(transparent, 4);
  EXPECT_GE(partial, 4 * 4);  // anti-aliased outline in every corner
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(pixels[static_cast<std::size_t>((y * 32 + x) * 4 + 3)], 0) << x << "," << y;
}

// Walks the container: an 8-byte header with the magic and the total length, then entries with a
// type, a length and a PNG. Only the PNG header is read, not the pixels.
TEST(DefaultWindowIcon, IcnsHoldsPngImagesOfTheirStatedSizes) {
  const Bytes file = read_file("icon.icns");
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
  EXPECT_EQ(be32(&file[4]), file.size());
  const std::map<std::string, std::uint32_t> sizes = {
      {"icp4", 16}, {"icp5", 32}, {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
      {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  std::size_t entries = 0;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t length = be32(&file[at + 4]);
    // 8 bytes of entry header plus the first 24 of the PNG, which end just after its width and
    // height.
    ASSERT_GE(length, 8u + 24u);
    ASSERT_LE(length, file.size() - at);
    ASSERT_EQ(sizes.count(type), 1u) << type;
    const std::uint8_t* png = &file[at + 8];
    EXPECT_EQ(be32(png + 16), sizes.at(type)) << type << " width";
    EXPECT_EQ(be32(png + 20), sizes.at(type)) << type << " height";
    // The length includes the entry's own header. Its lower bound above also guarantees that the
    // loop moves forward.
    at += length;
    ++entries;
  }
  EXPECT_EQ(entries, sizes.size());
}

}  // namespace

// These images are embedded PNG files rather than raw pixels, so they pass through the same
// decoder as the icon files. Size 32 is absent from the list; the default icon has it.
TEST(WindowIcons, AreTheIconAtSixMoreSizesEachARoundedTile) {
  const std::vector<std::string_view> pngs = gamebox::config::window_icon_pngs();
  std::vector<std::uint32_t> sizes;
  for (std::string_view png : pngs) {
    const Rgba image = decode_png(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    ASSERT_EQ(image.width, image.height);
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4);
    sizes.push_back(image.width);
    EXPECT_EQ(image.pixels[3], 0) << image.width;  // transparent corner
    EXPECT_EQ(image.pixels[(std::size_t{image.width} * (image.width / 2) + image.width / 2) * 4 + 3], 255)
        << image.width;
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 48, 64, 128, 256}));
}

TEST(WindowIcons, TheAppContextCarriesThem) {
  const host::AppContext context = gamebox::config::build_app_context();
  EXPECT_EQ(context.window_icon_pngs, gamebox::config::window_icon_pngs());
  ASSERT_TRUE(context.default_window_icon.has_value());
}
