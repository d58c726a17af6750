// The updater service: asks the update endpoints for a manifest, downloads the
// package it names, verifies its minisign signature against the configured
// public key and hands it to the Windows installer (NSIS or MSI), then ends
// the process.
//
// Everything here is synchronous; callers run it on a worker thread. Outside
// input (HTTP answers, manifests, keys, signatures, archives) never crashes:
// every failure comes back as an Error with a readable message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/base/result.h"
#include "host/semver/semver.h"
#include "host/url/url.h"

namespace host::updater {

// The User-Agent of every request the updater sends.
inline constexpr std::string_view kUserAgent = "updater-client/2.9.0";

enum class InstallMode { Passive, Quiet, BasicUi };

// The plugin settings block "updater".
struct UpdaterSettings {
  std::vector<host::url::Url> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool dangerous_insecure_transport_protocol = false;
};

// Reads the block: {"endpoints": [...], "pubkey": "...", "windows":
// {"installMode": "...", "installerArgs": [...]},
// "dangerousInsecureTransportProtocol": false}. Unknown keys are ignored.
Result<UpdaterSettings> parse_settings(const nlohmann::json& block);
Result<UpdaterSettings> parse_settings(std::string_view block_json);

using Headers = std::vector<std::pair<std::string, std::string>>;
// Starts `program` with `args` and returns at once; the result is not examined.
using Launcher = std::function<void(const std::string& program, const std::vector<std::string>& args)>;
using ExitHook = std::function<void(int code)>;

// Bounds on what a server may make the updater do. The defaults suit
// production; tests make them small.
struct Limits {
  long max_redirects = 10;
  std::uint64_t max_manifest_bytes = 16ull << 20;
  std::uint64_t max_package_bytes = 1ull << 30;
  std::uint64_t max_extracted_bytes = 4ull << 30;
  std::uint64_t max_archive_entries = 65535;
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time`
  // is given up.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  std::chrono::seconds connect_timeout{30};
};

// What the application adds to the settings block for one updater.
struct UpdaterInputs {
  host::semver::Version current_version;
  std::string app_name;
  Headers headers;                 // extra request headers; none in the app
  std::vector<std::string> args;   // the process's argument list, program first
  std::function<void()> before_exit;
  // PEM root certificates compiled into the program: the only trust roots.
  // The text must outlive the updater and its records.
  std::string_view ca_bundle;
  // Installer start and process end. Defaults: start_installer (its result
  // is not examined) and std::exit.
  Launcher launcher;
  ExitHook exit;
  // Path of the running program. Default: /proc/self/exe.
  std::function<Result<std::filesystem::path>()> current_exe;
  // Folder in which the package's temporary directory is made. Empty: the
  // system's temporary folder.
  std::filesystem::path temp_dir;
  Limits limits;
};

struct UpdaterConfig {
  UpdaterSettings settings;
  UpdaterInputs inputs;
  std::string target = "windows";
  std::string arch = "x86_64";
  std::filesystem::path extract_path;  // folder of the running program

  std::string platform_key() const { return target + "-" + arch; }
};

struct PlatformEntry {
  host::url::Url url;
  std::string signature;
};

// A decoded update manifest.
struct Manifest {
  host::semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text as given
  // Platform form: platform key to entry, ordered by key.
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  // Single-platform form (set only when "platforms" is absent).
  std::optional<PlatformEntry> single;
  nlohmann::json raw;
};

// A newer release offered by the update server, with everything the download
// and the installer hand-off need.
struct UpdateRecord {
  std::string version;          // release version, without a leading "v"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string target;           // the platform key
  host::url::Url download_url;
  std::string signature;
  nlohmann::json raw_json;
  UpdaterConfig config;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  // Asks the endpoints in order. No value: the server has nothing newer.
  Result<std::optional<UpdateRecord>> check() const;

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

// Builds an updater from the settings block and the application's values.
// Errors: the block's own errors, "Updater does not have any endpoints set.",
// the error of finding the running program, "Failed to determine updater
// package extract path.".
Result<Updater> make_updater(const nlohmann::json& settings_block, UpdaterInputs inputs);
Result<Updater> make_updater(std::string_view settings_block_json, UpdaterInputs inputs);

// The decision after a manifest was found: no value when its release is not
// newer than the current version, else the record for the platform key.
Result<std::optional<UpdateRecord>> select_release(const Manifest& manifest, const UpdaterConfig& config);

// Called once per received chunk with its size and the total size when the
// server gave one.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

// Download, verify_signature, install. On success the exit hook has been
// called with 0 (in the real program it does not return).
Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const FinishCallback& on_finish);

// Starts `program` with `args` in a process of its own and returns at once;
// nobody waits for it. A program given by path is made executable first (a
// downloaded installer has no executable bit), and a file that the kernel
// cannot run itself is run by /bin/sh, as execvp does. The installer keeps
// standard input, output and error and no other descriptor. The error is a
// failure to prepare, fork or exec.
Status start_installer(const std::string& program, const std::vector<std::string>& args);

// The three steps one by one.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish);
Status install(const UpdateRecord& record, std::span<const std::uint8_t> package);
// download and verify_signature in one, with their errors in that order: a
// package signed in the pre-hashed form is hashed while it arrives, so that
// only the signature check is left when the last byte is in. The bytes come
// back only when the signature verifies.
Result<std::vector<std::uint8_t>> download_verified(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                    const FinishCallback& on_finish);

// ---- Pure helpers -------------------------------------------------------

// The current version as it goes into a URL: control characters, DEL, "+" and
// bytes above 127 percent-encoded.
std::string encode_version(std::string_view version);

// Replaces the placeholders in `endpoint`, first the percent-encoded forms
// ("%7B%7Bcurrent_version%7D%7D", ...) then the plain ones.
std::string replace_placeholders(std::string_view endpoint, std::string_view encoded_version,
                                 std::string_view target, std::string_view arch);

// Content-Length as a total: a plain decimal number, one leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of an HTTP status code, if it has one.
std::optional<std::string_view> reason_phrase(long status);

// Decodes an update manifest from the body of an answer.
Result<Manifest> decode_manifest(std::string_view body);

// Checks an RFC 3339 date-time; the error is the reason it is not one.
Status check_rfc3339(std::string_view text);

// Verifies `data` against a Base64 minisign signature file and a Base64
// minisign public-key file.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                        std::string_view pubkey_b64);

enum class PackageKind { Zip, Nsis, Msi, Unknown };
PackageKind recognise_package(std::span<const std::uint8_t> data);

// One program argument quoted for a Windows command line, the form that an
// NSIS installer reads when it is started with one command-line text (not
// used by the argument-list launcher of this host).
std::string quote_nsis_arg(std::string_view arg);
// One program argument escaped for the MSI property LAUNCHAPPARGS.
std::string escape_msi_arg(std::string_view arg);

// The installer's argument lists. `program_args` is the full argument list of
// the running program; its first element (the program path) is skipped, the
// others follow "/ARGS" of an NSIS installer unchanged.
std::vector<std::string> nsis_args(InstallMode mode, const std::vector<std::string>& program_args,
                                   const std::vector<std::string>& installer_args);
std::vector<std::string> msi_args(InstallMode mode, const std::string& package_path,
                                  const std::vector<std::string>& program_args,
                                  const std::vector<std::string>& installer_args);
// msiexec under SYSTEMROOT, or plain "msiexec.exe" without one.
std::string msiexec_program(const char* system_root);
// The command-line text that the installer receives: the arguments joined by
// single spaces.
std::string join_command_line(const std::vector<std::string>& args);

// Extracts a ZIP archive held in memory into `dir` (which must exist). Every
// entry is checked first: an absolute path, a path that leaves `dir`, a link
// or another special file refuses the whole archive and nothing is written.
Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir,
                   const Limits& limits);

}  // namespace host::updater
