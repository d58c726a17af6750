/*
 * Gives the updater tests their fixtures: temporary directories, minisign keys and signatures, zip
 * archives, certificates, a local HTTPS server and an updater configuration that records what it
 * is asked to do. Keys, signatures and certificates come from command-line tools, run through the
 * shell by `run` with paths quoted by `sh`. Most helpers throw when a step fails, so that a broken
 * fixture is not mistaken for a failing updater. The server is a child process: the test writes
 * its routes to one file and reads the requests it saw from another.
 */
#include "updater_support.h"

#include "unit/support/temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Handed to the server process below, so that it inherits the environment of the test.
extern char** environ;

namespace updater_test {

TempDir::TempDir() {
  path_ = testing_support::make_temp_dir("updater-test-");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code is used because a destructor must not throw. Files that cannot
  // be removed are left behind.
  fs::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string base64(std::string_view data) {
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length from libsodium counts the NUL, which it also writes: 3 input bytes ask for 5
  // characters, of which 4 are kept.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // No characters are ignored and no end pointer is passed, so the whole text must be Base64 and a
  // stray newline fails. Decoding shrinks the data, so a buffer as long as the text is large
  // enough.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64 in a test fixture");
  out.resize(len);
  return out;
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare with a plain list.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the status of `system`, which is not the plain exit code, so callers only compare it
// with 0. Input comes from /dev/null so that a tool that prompts cannot hang the test.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// Inside single quotes the shell leaves everything alone except the quote itself. That one is
// written by closing, adding an escaped quote and opening again: `it's` becomes `'it'\''s'`.
std::string sh(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // `-W` makes a key without a password, so later signing runs unattended, and `-f` overwrites an
  // existing pair.
  const int rc = run("minisign -G -W -f -p " + sh(key.public_file) + " -s " + sh(key.secret_file));
  if (rc != 0) throw std::runtime_error("minisign -G failed");
  key.pubkey_b64 = base64(read_file(key.public_file));
  return key;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy,
                          const std::string& trusted_comment) {
  // The signature lands beside the file, so `package` gives `package.minisig`. Signing the same
  // file again overwrites it, which is why the content is returned and not the path.
  const fs::path sig = file.string() + ".minisig";
  const int rc = run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + sh(key.secret_file) + " -m " +
                     sh(file) + " -x " + sh(sig) + " -t " + sh(trusted_comment));
  if (rc != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(sig));
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir dir;
  const fs::path path = dir.path() / "archive.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    if (e.directory) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the content with the caller. libzip reads it only in
      // `zip_close`, so the entries must live until then.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      // A successful add hands the source to the archive. Only after a failed add is it still ours
      // to free.
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    if (!e.directory)
      zip_set_file_compression(za, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    const std::uint32_t mode = e.directory ? 040755 : e.unix_mode;
    // The Unix mode sits in the upper 16 bits of the external attributes: octal 040755 is 0x41ED
    // and is stored as 0x41ED0000.
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  // The archive is written to disk only here, so the file can be read back only afterwards.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

host::semver::Version version(const char* text) {
  auto v = host::semver::Version::parse(text);
  if (!v) throw std::runtime_error(std::string("bad version in a test: ") + text);
  return std::move(v).value();
}

// The three hooks hold a reference to `observed`, which must outlive the configuration and every
// copy of it. They append to one shared event list, so a test can check the order of the calls as
// well as their number.
host::updater::UpdaterConfig test_config(HandOff& observed, const fs::path& temp_dir, const std::string& pubkey_b64) {
  host::updater::UpdaterConfig cfg;
  cfg.settings.pubkey = pubkey_b64;
  cfg.inputs.current_version = version("1.0.6");
  cfg.inputs.app_name = "TestBox";
  cfg.inputs.args = {"/opt/testbox/testbox"};
  cfg.inputs.temp_dir = temp_dir;
  cfg.inputs.before_exit = [&observed] {
    ++observed.before_exit_calls;
    observed.events.push_back("before_exit");
  };
  cfg.inputs.launcher = [&observed](const std::string& program, const std::vector<std::string>& args) {
    observed.launches.emplace_back(program, args);
    observed.events.push_back("launch");
  };
  // Records the code and returns, so code after the exit call keeps running in a test.
  cfg.inputs.exit = [&observed](int code) {
    observed.exits.push_back(code);
    observed.events.push_back("exit");
  };
  return cfg;
}

host::updater::UpdateRecord record_for(const std::string& manifest_json, const host::updater::UpdaterConfig& config) {
  auto manifest = host::updater::decode_manifest(manifest_json);
  if (!manifest) throw std::runtime_error("bad manifest in a test: " + manifest.error().message);
  auto record = host::updater::select_release(*manifest, config);
  // No update is treated like an error here, so the manifest must offer a version newer than the
  // one in the configuration.
  if (!record || !record->has_value()) throw std::runtime_error("the test manifest offers no update");
  return std::move(**record);
}

namespace {

void must(int rc) {
  if (rc != 0) throw std::runtime_error("a test set-up command failed");
}

}  // namespace

void make_test_ca(const fs::path& dir, const std::string& name, const std::string& common_name) {
  must(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
           (common_name.empty() ? name : common_name) +
           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
           sh(dir / (name + ".key")) + " -out " + sh(dir / (name + ".pem"))));
}

// The CA's `.pem` and `.key` must already be in `dir`. The alternative names matter because
// clients check the address against them, and the server is reached as 127.0.0.1.
void make_server_cert(const fs::path& dir, const std::string& ca) {
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  must(run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
           sh(dir / "server.key") + " -out " + sh(dir / "server.csr")));
  must(run("openssl x509 -req -days 2 -in " + sh(dir / "server.csr") + " -CA " + sh(dir / (ca + ".pem")) +
           " -CAkey " + sh(dir / (ca + ".key")) + " -CAcreateserial -extfile " + sh(dir / "server.ext") + " -out " +
           sh(dir / "server.pem")));
}

fs::path check_helper_program() { return fs::path(GAMEBOX_BINARY_DIR) / "gamebox-update-check"; }

// Binding to port 0 lets the kernel choose a free port, and `getsockname` tells which. After the
// close nobody listens there, so a connection is refused.
int closed_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Header names compare without regard to case. A repeated header gives several values in the order
// received, an absent one an empty list.
std::vector<std::string> SeenRequest::header(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  return out;
}

TestHttpsServer::~TestHttpsServer() { stop(); }

// Does not throw if the server fails to start: it returns without setting `port_`.
void TestHttpsServer::start(const fs::path& dir, const fs::path& cert, const fs::path& key) {
  // Keeps clients from sending the local requests through a proxy. Both spellings are set because
  // programs differ in which one they read, and they stay set for the rest of the test process.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  routes_path_ = dir / "routes.json";
  log_path_ = dir / "requests.log";
  write_file(routes_path_, "{}");

  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string script = std::string(GAMEBOX_SOURCE_DIR) + "/tests/fixtures/updater/https_server.py";
  std::vector<std::string> args = {"python3", script, cert.string(), key.string(), routes_path_.string(),
                                   log_path_.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change until the process is
  // spawned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end. Otherwise a server that dies before printing
  // would never show up as end of file.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  // The line may arrive in pieces. Reading stops at the newline, at end of file, or when nothing
  // comes for 20 seconds.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[64];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // `PORT 40123` leaves "40123" and the newline after the prefix is cut, and `stoi` stops at the
  // newline.
  if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
}

void TestHttpsServer::stop() {
  // The check makes a second call harmless and keeps -1 away from `kill`, where it would mean
  // every process that may be signalled. Waiting afterwards reaps the child.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string TestHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpsServer::set_routes(const nlohmann::json& routes) const { write_file(routes_path_, routes.dump()); }

void TestHttpsServer::clear_log() const { write_file(log_path_, ""); }

// The log holds one JSON object per line, with headers as name and value pairs so that order and
// repeats survive. A log that does not exist yet gives an empty list.
std::vector<SeenRequest> TestHttpsServer::seen() const {
  std::vector<SeenRequest> out;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    SeenRequest s{j["path"].get<std::string>(), {}};
    for (const auto& h : j["headers"]) s.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> TestHttpsServer::seen_paths() const {
  std::vector<std::string> out;
  for (const auto& s : seen()) out.push_back(s.path);
  return out;
}

}  // namespace updater_test
