// The application context: everything the program carries compiled in, built
// once at start-up and handed to the host, which keeps it unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/acl/acl.h"
#include "host/base/json_value.h"
#include "host/base/result.h"
#include "host/core/window_options.h"
#include "host/semver/semver.h"

namespace host {

// An RGBA image (8 bits a channel, not premultiplied, rows top to bottom).
struct Image {
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SecuritySettings {
  std::optional<std::string> csp;      // no policy in this program
  std::optional<std::string> dev_csp;  // no policy in this program
};

struct AppSettings {
  std::vector<WindowOptions> windows;
  SecuritySettings security;
  // The record holds three flags in this order; only the middle one is read.
  // The other two stay false and nothing in the program depends on them.
  bool flag_1 = false;
  bool global_page_bridge = true;
  bool flag_3 = false;
};

struct BuildSettings {
  std::string frontend_dist;  // "../src"
};

struct BundleSettings {
  std::vector<std::string> icon;  // icon files, in order
};

struct ConfigRecord {
  std::string display_name;
  std::string app_version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, JsonValue> plugins;  // service name -> settings block
  std::optional<std::string> product_name_extra;  // room for two optional texts; absent
  std::optional<std::string> main_binary_name;
};

struct PackageInfo {
  std::string app_name;
  semver::Version app_version;
  std::string_view author_list;
  std::string_view short_description;
  std::string_view package_name;
};

// A content-security hash: kind and text ("'sha256-...'").
struct CspHash {
  enum class Kind { Script, Style } kind = Kind::Script;
  std::string text;
};

// The host's page-access interface: embedded pages by exact key.
class PageAccess {
 public:
  virtual ~PageAccess() = default;
  virtual void setup() {}
  // The page's bytes, decompressed anew on every call; nullopt when missing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

struct AppContext {
  ConfigRecord config;
  PackageInfo package_info;
  // Room for an encoded icon file and for a decoded image; the context keeps
  // both absent and nothing reads them.
  std::optional<std::vector<std::uint8_t>> tray_icon_file;
  std::optional<Image> tray_icon;
  std::optional<Image> default_window_icon;
  // The application icon at further sizes, PNG-encoded, which windows carry
  // beside the default window icon for docks, task switchers and HiDPI.
  std::vector<std::string_view> window_icon_pngs;
  std::shared_ptr<const acl::Authority> authority;
  std::shared_ptr<PageAccess> pages;
  std::span<const std::string_view> bridge_scripts;  // in injection order
  // Reads the window options that pages send (same rules as window "main").
  std::function<Result<WindowOptions>(const nlohmann::json&)> read_window_options;
  // Root certificates that the updater trusts (PEM).
  std::string_view updater_ca_bundle;
};

}  // namespace host
