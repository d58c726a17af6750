// The objects that pages make through "plugin:image|", "plugin:menu|" and
// "plugin:tray|": images, menus and their items, and tray icons. Each is a
// resource of the page that made it (host/core/resources.h). Internal to
// host/gtk; loop thread unless said otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/page_resources.h"
#include "host/gtk/gtk_backend.h"

namespace host::gtk {

// ---- images ----

// Bounds on what a page may make the host decode or hold as one image.
inline constexpr std::size_t kMaxImageFileBytes = 16u << 20;
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::uint64_t kMaxImagePixels = 4u << 20;

// RGBA pixels, 8 bits a channel, not premultiplied, rows top to bottom.
class ImageResource final : public Resource {
 public:
  ImageResource(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
      : rgba_(std::move(rgba)), width_(width), height_(height) {}
  std::string_view kind() const override { return "image"; }
  std::size_t memory_size() const override { return rgba_.size(); }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  Image view() const { return Image{rgba_.data(), width_, height_}; }

 private:
  std::vector<std::uint8_t> rgba_;
  std::uint32_t width_, height_;
};

// Whether a width and height are within the bounds above.
Status check_image_size(std::uint64_t width, std::uint64_t height);
// The decoder for the leading bytes of an image file: "png", "jpeg", "gif",
// "bmp", "ico" or "webp"; empty for anything else (SVG and other formats that
// can refer to other files are not decoded).
std::string_view image_format(std::span<const std::uint8_t> bytes);
// Decodes an image file held in memory, within the bounds above.
Result<std::shared_ptr<ImageResource>> decode_image(std::span<const std::uint8_t> bytes);
// Pixels given as RGBA bytes; their count must be width * height * 4.
Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                                       std::uint64_t height);

// The application's own folders: the XDG data, config and cache folders under
// a directory named after the identifier.
std::vector<std::filesystem::path> app_folders(std::string_view identifier);
// Reads a file that lies inside one of `roots` after every link in its path
// is resolved; anything else is refused with an error that says so. At most
// `max_bytes`.
Result<std::vector<std::uint8_t>> read_contained_file(const std::string& path,
                                                      const std::vector<std::filesystem::path>& roots,
                                                      std::size_t max_bytes);

// A JSON array of byte values (0..255), at most `max` of them.
Result<std::vector<std::uint8_t>> bytes_of(const nlohmann::json& value, std::size_t max);

// An image argument as the page bridge sends it: a resource id of an image of
// this page, or the bytes of an image file.
Result<std::shared_ptr<ImageResource>> image_argument(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                      const nlohmann::json& value);

bool image_command(const std::shared_ptr<AppCore>& core, Invocation& inv);
bool menu_command(GtkBackend& backend, Invocation& inv);
bool tray_command(GtkBackend& backend, Invocation& inv);

// ---- menus ----

struct MenuEntry;
// A GtkMenu for a menu or submenu resource, kept up to date with it; the
// caller owns the reference.
GtkWidget* build_gtk_menu(const std::shared_ptr<MenuEntry>& container, bool bar);
// The resource as a menu or submenu; nullptr for anything else.
std::shared_ptr<MenuEntry> menu_container(const std::shared_ptr<Resource>& resource);
// The menu of a tray icon in the host's terms, with ids that name the entries.
Menu tray_menu_of(const std::shared_ptr<MenuEntry>& container);
// A tray menu item chosen: the entry that `id` names under `container`.
void activate_tray_item(const std::shared_ptr<MenuEntry>& container, const std::string& id);
// Called when an entry changed in a way a tray menu shows.
void menus_changed(GtkBackend& backend);

}  // namespace host::gtk
