// Helpers shared by the updater tests: temporary folders, files, minisign
// keys made with the minisign tool, ZIP archives made with libzip, and a local
// HTTPS server (tests/fixtures/updater/https_server.py) with certificates made
// by openssl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

// A test certificate authority made with openssl: `name`.key and `name`.pem
// in `dir`, with the subject CN=`common_name` (`name` when empty).
void make_test_ca(const fs::path& dir, const std::string& name, const std::string& common_name = "");
// A server certificate for 127.0.0.1 and localhost signed by the authority
// `ca` of make_test_ca: server.key and server.pem in `dir`.
void make_server_cert(const fs::path& dir, const std::string& ca);

// The update check helper program of this build.
fs::path check_helper_program();

// A port on which nothing listens (bound once, then released).
int closed_port();

// One request as the test server saw it.
struct SeenRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // The values of the header `name`, compared without regard to case.
  std::vector<std::string> header(const std::string& name) const;
};

// tests/fixtures/updater/https_server.py on 127.0.0.1. Its routes file and its
// request log are routes.json and requests.log in the folder given to start.
class TestHttpsServer {
 public:
  TestHttpsServer() = default;
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // Sets NO_PROXY so that a proxy in the environment does not catch the
  // requests to this machine, writes empty routes to `dir` and starts the
  // server with `cert` and `key`. Afterwards port() is the port it reported,
  // or 0 when it did not start.
  void start(const fs::path& dir, const fs::path& cert, const fs::path& key);
  // Ends the server (SIGTERM) and waits for it.
  void stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const fs::path& log_path() const { return log_path_; }
  std::string url(const std::string& path) const;
  // Replaces the routes; the server reads them again for every request.
  void set_routes(const nlohmann::json& routes) const;
  // Empties the request log.
  void clear_log() const;
  // The requests in the log, oldest first.
  std::vector<SeenRequest> seen() const;
  std::vector<std::string> seen_paths() const;

 private:
  fs::path routes_path_;
  fs::path log_path_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace updater_test
