// "plugin:image|": images decoded with gdk-pixbuf, within bounds on what a
// page may make the host decode and hold, and read from a path only inside the
// application's own folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/gtk/page_objects.h"

namespace host::gtk {
namespace {

// The length is tested first so that memcmp stays inside the data: "WEBP" at offset 8 needs at
// least 12 bytes.
bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// realpath resolves links and ".." and needs the path to exist. A failure gives an empty string,
// which read_contained_file treats as outside every folder.
std::string canonical_or_empty(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// Both paths must be canonical, as this compares text only. The character after the root has to be
// a slash: with the root "/a/app", "/a/app/x" lies within and "/a/app2/x" does not. The root
// itself does not count as within.
bool lies_within(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() <= root.size()) return false;
  if (path.compare(0, root.size(), root) != 0) return false;
  return root.back() == '/' || path[root.size()] == '/';
}

// Decodes with the one loader named by `format` and copies the result into tightly packed RGBA.
// Every way out after the loader exists must close it and then drop its reference.
Result<std::shared_ptr<ImageResource>> decode_as(std::span<const std::uint8_t> bytes, std::string_view format) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(std::string(format).c_str(), &error);
  if (!loader) {
    std::string msg = error ? error->message : "no decoder";
    if (error) g_error_free(error);
    return Error("the image cannot be decoded: " + msg);
  }
  // The size comes with the header, before the pixels are allocated: a
  // picture too large is refused there.
  struct Guard {
    bool too_large = false;
  } guard;
  // The handler cannot stop the loader, so it sets a flag that the write loop reads and shrinks
  // the output to 1 by 1, which keeps the large pixel buffer from being allocated.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
                     if (w <= 0 || h <= 0 || !check_image_size(static_cast<std::uint64_t>(w),
                                                               static_cast<std::uint64_t>(h)).ok()) {
                       static_cast<Guard*>(data)->too_large = true;
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &guard);
  // The file is fed in pieces of 64 KiB so that the loop can stop soon after the header has shown
  // too large a size.
  constexpr std::size_t kChunk = 64 << 10;
  bool ok = true;
  for (std::size_t at = 0; at < bytes.size() && ok && !guard.too_large; at += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
  }
  // A loader must be closed before its last reference goes, also after a failed write. A GError
  // that is already set must not be passed again, so the first error is kept.
  gboolean closed = gdk_pixbuf_loader_close(loader, ok && !error ? &error : nullptr);
  // Tested before the other outcomes: stopping early usually leaves an incomplete image, and that
  // error would hide the real reason.
  if (guard.too_large) {
    if (error) g_error_free(error);
    g_object_unref(loader);
    return Error("the image is larger than " + std::to_string(kMaxImageSide) + " pixels a side or " +
                 std::to_string(kMaxImagePixels) + " pixels");
  }
  // The pixbuf belongs to the loader and is only borrowed, so the loader is released after the
  // pixels have been copied.
  GdkPixbuf* pixbuf = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string msg = error ? error->message : "not a complete image";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return Error("the image cannot be decoded: " + msg);
  }
  if (error) g_error_free(error);
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  if (Status s = check_image_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)); !s.ok() || w <= 0 ||
                                                                                                 h <= 0) {
    g_object_unref(loader);
    return Error("the image has no usable size");
  }
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  // The copy below reads one byte per channel and at least three channels per pixel.
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) {
    g_object_unref(loader);
    return Error("the image has an unsupported pixel format");
  }
  // The factors are widened before multiplying, so the product is not computed in int.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // Source rows can be padded: 5 RGB pixels take 15 bytes but may have a stride of 16. Output rows
  // have no padding, here 20 bytes. Rows are therefore addressed separately on each side.
  for (int y = 0; y < h; ++y) {
    const guchar* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      const guchar* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
      out[x * 4 + 0] = p[0];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[2];
      // Without an alpha channel there is no p[3] for this pixel; it becomes fully opaque.
      out[x * 4 + 3] = alpha ? p[3] : 255;
    }
  }
  g_object_unref(loader);
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(w),
                                         static_cast<std::uint32_t>(h));
}

// The lookup takes the calling page as well as the id, so an id alone is not enough to reach an
// image.
Result<std::shared_ptr<ImageResource>> own_image(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                 std::uint32_t rid) {
  auto image = core->resources.get_as<ImageResource>(page_of(core, inv), rid);
  if (!image) return Error("resource id " + std::to_string(rid) + " is not an image of this page");
  return image;
}

// Gives a new image to the calling page and answers with its resource id. The command is answered
// once on each path: a failed decode or a failed add rejects it.
void answer_new(const std::shared_ptr<AppCore>& core, Invocation& inv, Result<std::shared_ptr<ImageResource>> made) {
  if (!made.ok()) return inv.reject(made.error().message);
  auto rid = core->resources.add(page_of(core, inv), std::move(*made));
  if (!rid.ok()) return inv.reject(rid.error().message);
  inv.resolve(*rid);
}

}  // namespace

// Each side is tested before the product is taken. Otherwise 2^32 by 2^32 would wrap to 0 in 64
// bits and pass the pixel limit.
Status check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return Error("an image needs a width and a height");
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
    return Error("the image is larger than " + std::to_string(kMaxImageSide) + " pixels a side or " +
                 std::to_string(kMaxImagePixels) + " pixels");
  return {};
}

// Goes by the leading bytes, not by a file name. The names returned are also the loader types that
// decode_as asks gdk-pixbuf for, so they must match its names. An empty result means an unknown
// format.
std::string_view image_format(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts_with(b, "\xff\xd8\xff")) return "jpeg";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "gif";
  if (starts_with(b, "BM")) return "bmp";
  // These signatures contain NUL bytes, so their length is given; built from a plain literal, the
  // view would end at the first NUL and match everything.
  if (starts_with(b, std::string_view("\0\0\1\0", 4)) || starts_with(b, std::string_view("\0\0\2\0", 4))) return "ico";
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return "webp";
  return {};
}

Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxImageFileBytes)
    return Error("the image file is larger than " + std::to_string(kMaxImageFileBytes >> 20) + " MiB");
  std::string_view format = image_format(bytes);
  if (format.empty()) return Error("the image is not a PNG, JPEG, GIF, BMP, ICO or WebP file");
  // A missing loader is recognised below by the error text; "nrecognized" matches it with a
  // capital or a small first letter.
  auto decoded = decode_as(bytes, format);
  // WebP comes from an optional loader; say so when it is missing.
  if (!decoded.ok() && format == "webp" && decoded.error().message.find("nrecognized") != std::string::npos)
    return Error("WebP images cannot be decoded on this system");
  return decoded;
}

// The size check comes first, so the multiplication and the casts to 32 bits work on bounded
// values. The data must fit exactly: 2 by 3 pixels need 24 bytes, and 23 or 25 are refused.
Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                                       std::uint64_t height) {
  if (Status s = check_image_size(width, height); !s.ok()) return s.error();
  if (rgba.size() != width * height * 4)
    return Error("the image data holds " + std::to_string(rgba.size()) + " bytes, not width * height * 4 = " +
                 std::to_string(width * height * 4));
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
}

// The identifier has to be a single plain path component. With ".." or a slash in it, the result
// could be a folder that belongs to more than this application. An empty list makes
// read_contained_file refuse every path.
std::vector<std::filesystem::path> app_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> out;
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos || identifier.find('\0') != std::string_view::npos)
    return out;
  // Relative base folders are skipped, since they would depend on the working directory.
  for (const char* base : {g_get_user_data_dir(), g_get_user_config_dir(), g_get_user_cache_dir()})
    if (base && *base == '/') out.push_back(std::filesystem::path(base) / std::string(identifier));
  return out;
}

// Reads a regular file of at most `max_bytes` that lies inside one of `roots`. A path that does
// not exist gets the same answer as one outside, so a page does not learn which it was.
Result<std::vector<std::uint8_t>> read_contained_file(const std::string& path,
                                                      const std::vector<std::filesystem::path>& roots,
                                                      std::size_t max_bytes) {
  const std::string refused = "the path `" + path + "` is outside the application's own folders";
  // c_str() would end at an embedded NUL, and the name used would differ from the name given.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return Error(refused);
  // Every link resolved, so that no name inside a folder can lead out of it.
  const std::string real = canonical_or_empty(path);
  bool inside = false;
  // The roots are resolved too, because a home folder reached through a link would otherwise never
  // match the resolved path. A root that does not exist resolves to an empty string and contains
  // nothing.
  for (const auto& root : roots)
    if (!real.empty() && lies_within(real, canonical_or_empty(root.string()))) inside = true;
  if (!inside) return Error(refused);

  // Opens the resolved path that was checked. O_NOFOLLOW refuses a link as the last component, and
  // O_NONBLOCK keeps a named pipe from blocking the open before the file type is tested.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Error("cannot open `" + path + "`: " + std::strerror(errno));
  struct stat st {};
  // fstat looks at the opened descriptor, so type and size describe the very file that is read
  // below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("`" + path + "` is not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Error("`" + path + "` is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // read() may return less than asked for or be interrupted by a signal, so it is repeated. No
  // more than the size from fstat is read, which keeps the limit even if the file grows meanwhile.
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Drops the unread tail when the file became shorter after fstat.
  out.resize(got);
  return out;
}

// The number of elements is checked before memory is reserved for them.
Result<std::vector<std::uint8_t>> bytes_of(const nlohmann::json& value, std::size_t max) {
  if (!value.is_array()) return Error("expected a list of bytes");
  if (value.size() > max) return Error("more than " + std::to_string(max) + " bytes");
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!v.is_number_integer() && !v.is_number_unsigned()) return Error("expected a list of bytes");
    // An unsigned value too large for int64 turns negative here and is caught by the range test,
    // like 256 or -1.
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return Error("a byte is out of range");
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// A value that rid_of accepts is taken as the id of an image the page already has; anything else
// must be the bytes of an image file, which are decoded but not added to the page's resources.
Result<std::shared_ptr<ImageResource>> image_argument(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                      const nlohmann::json& value) {
  if (auto rid = rid_of(value)) return own_image(core, inv, *rid);
  auto bytes = bytes_of(value, kMaxImageFileBytes);
  if (!bytes.ok()) return Error("an image is a resource id or the bytes of an image file");
  return decode_image(*bytes);
}

// Returns false only for an unknown name, leaving `inv` unanswered for the caller. A known command
// returns true even when it was rejected; the comma expressions reject and return true in one
// statement.
bool image_command(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  const std::string_view n = inv.name();
  if (n == "new") {
    auto rgba = inv.json_arg("rgba");
    auto width = inv.json_arg("width");
    auto height = inv.json_arg("height");
    if (!rgba.ok()) return inv.reject(rgba.error().message), true;
    if (!width.ok()) return inv.reject(width.error().message), true;
    if (!height.ok()) return inv.reject(height.error().message), true;
    // rid_of serves here as the parser for a whole number; width and height are not resource ids.
    auto w = rid_of(*width), h = rid_of(*height);
    if (!w) return inv.reject(inv.invalid_args("width", "expected a whole number")), true;
    if (!h) return inv.reject(inv.invalid_args("height", "expected a whole number")), true;
    // Has to come before bytes_of, whose limit is computed from these values: 2 by 3 allows 24
    // bytes. That is only an upper bound; image_from_rgba then requires the exact count.
    if (Status s = check_image_size(*w, *h); !s.ok()) return inv.reject(s.error().message), true;
    auto bytes = bytes_of(*rgba, static_cast<std::size_t>(*w) * *h * 4);
    if (!bytes.ok()) return inv.reject(inv.invalid_args("rgba", bytes.error().message)), true;
    answer_new(core, inv, image_from_rgba(std::move(*bytes), *w, *h));
  } else if (n == "from_bytes") {
    auto arg = inv.json_arg("bytes");
    if (!arg.ok()) return inv.reject(arg.error().message), true;
    auto bytes = bytes_of(*arg, kMaxImageFileBytes);
    if (!bytes.ok()) return inv.reject(inv.invalid_args("bytes", bytes.error().message)), true;
    answer_new(core, inv, decode_image(*bytes));
  } else if (n == "from_path") {
    auto path = inv.string_arg("path");
    if (!path.ok()) return inv.reject(path.error().message), true;
    // The path comes from the page, so the file is read only from the folders derived from the
    // configured identifier.
    auto bytes = read_contained_file(*path, app_folders(core->context.config.identifier), kMaxImageFileBytes);
    if (!bytes.ok()) return inv.reject(bytes.error().message), true;
    answer_new(core, inv, decode_image(*bytes));
  } else if (n == "rgba" || n == "size") {
    auto rid = rid_arg(inv, "rid");
    if (!rid.ok()) return inv.reject(rid.error().message), true;
    auto image = own_image(core, inv, *rid);
    if (!image.ok()) return inv.reject(image.error().message), true;
    // "rgba" answers with the pixel data itself, "size" with an object holding width and height.
    if (n == "rgba") {
      inv.resolve((*image)->rgba());
    } else {
      inv.resolve({{"width", (*image)->width()}, {"height", (*image)->height()}});
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace host::gtk
