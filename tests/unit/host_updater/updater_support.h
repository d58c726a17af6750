// Helpers shared by the updater tests: temporary folders, files, minisign
// keys made with the minisign tool, ZIP archives made with libzip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/updater/updater.h"

namespace updater_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view content);
std::vector<std::uint8_t> to_bytes(std::string_view s);
std::string base64(std::string_view data);
std::string base64_decode(std::string_view text);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const fs::path& dir);
// Runs a shell command; its output is thrown away. Returns the exit status.
int run(const std::string& command);
// Quotes a path for the shell.
std::string sh(const fs::path& path);

struct MinisignKey {
  fs::path public_file;
  fs::path secret_file;
  std::string pubkey_b64;  // Base64 of the public-key file, as in the settings
};
// A throw-away key pair without password, made by `minisign -G -W`.
MinisignKey make_minisign_key(const fs::path& dir, const std::string& name);
// Signs `file` with `minisign -S` (prehashed, or the legacy form with -l) and
// returns the Base64 of the signature file, as in a manifest.
std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy,
                          const std::string& trusted_comment = "timestamp:1700000000\tfile:package");

struct ZipEntry {
  std::string name;
  std::string content;
  std::uint32_t unix_mode = 0100644;  // file type and permission bits
  bool directory = false;
  bool deflate = false;  // stored unless set
};
std::string make_zip(const std::vector<ZipEntry>& entries);

host::semver::Version version(const char* text);

// A configuration whose hand-off is recorded instead of carried out.
struct HandOff {
  int before_exit_calls = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> launches;
  std::vector<int> exits;
  std::vector<std::string> events;  // "before_exit", "launch", "exit" in call order
};
host::updater::UpdaterConfig test_config(HandOff& observed, const fs::path& temp_dir,
                                         const std::string& pubkey_b64 = "");

// A record for `manifest_json` as the updater would make it (the manifest
// must offer a release newer than the configured version).
host::updater::UpdateRecord record_for(const std::string& manifest_json, const host::updater::UpdaterConfig& config);

}  // namespace updater_test
