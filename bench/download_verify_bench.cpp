// Updater download speed: a 256 MiB package fetched from a local HTTPS server
// (tests/fixtures/updater/https_server.py) and checked by the updater, against
// the wall-clock time the curl command-line tool needs to fetch the same file
// from the same server.
// Nothing is installed or written by the updater: the package stays in memory.
//
// Set-up (once): a temporary folder, a test authority and a server
// certificate made with openssl, a random package file, its minisign
// signature with a throw-away key (made with libsodium) and the server.
// Needs python3, openssl and curl on PATH.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/updater/updater.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the server
// inherits the environment, including the proxy settings changed in the Fixture constructor.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 256 shifted left by 20 bits is 268435456 bytes, that is 256 MiB.
constexpr std::size_t kPackageBytes = 256u << 20;

// The length that libsodium reports includes the terminating NUL, so the last character is cut off
// after encoding. For the 42 bytes of a raw public key it reports 57, and 56 characters remain.
std::string b64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
std::string b64(const std::string& s) { return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// Reads in binary mode so that the bytes come back unchanged. A file that cannot be opened gives
// an empty string, not an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the whole file. A failed open leaves the stream in an error state too, so the one check
// after the write covers both cases.
void write_bytes(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Quotes a path for the shell with single quotes, inside which nothing is special except the quote
// itself. That one is written by closing the string, adding an escaped quote and opening it again,
// so it's becomes 'it'\''s'.
std::string sh(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a set-up step through the shell and throws on any status but zero. Output is dropped to
// keep the benchmark report readable, and input comes from /dev/null so that a tool asking a
// question gets end of file and cannot hang the run.
void must_run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("set-up command failed: " + command);
}

// Both fields hold the Base64 of a complete minisign text file. The key and signature lines inside
// those files are Base64 already, so they are encoded twice.
struct Signed {
  std::string pubkey_b64;
  std::string signature_b64;
};

// A fresh key and a prehashed ("ED") minisign signature of `data`, both as
// the updater receives them (Base64 of the files).
Signed sign(const std::vector<std::uint8_t>& data) {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  // The same eight random bytes go into the key and into the signature, since minisign uses this
  // id to tell which key belongs to a signature.
  std::array<unsigned char, 8> key_id{};
  randombytes_buf(key_id.data(), key_id.size());

  // The raw key is the two-letter tag, the 8-byte id and the 32-byte public key, 42 bytes in all.
  // The tag stays "Ed" here even though the signature below carries "ED".
  std::string key_raw = "Ed";
  key_raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  key_raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());

  // The prehashed form signs the 64-byte unkeyed BLAKE2b digest in place of the package itself.
  // This is what allows a verifier to hash the data piece by piece as it arrives.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
  std::string sig_raw = "ED";
  sig_raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  sig_raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());

  // The second signature covers the first signature's bytes followed by this comment, without the
  // "trusted comment: " label that the file puts before it. The text must therefore be identical
  // in both places, or the check of the global signature fails.
  const std::string comment = "timestamp:1700000000\tfile:package.exe";
  std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_msg += comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                       global_msg.size(), sk.data());

  const std::string pub_file = "untrusted comment: minisign public key\n" + b64(key_raw) + "\n";
  // Four lines in the fixed minisign order: untrusted comment, signature, trusted comment, global
  // signature.
  const std::string sig_file = "untrusted comment: signature from minisign secret key\n" + b64(sig_raw) +
                               "\ntrusted comment: " + comment + "\n" + b64(global.data(), global.size()) + "\n";
  return {b64(pub_file), b64(sig_file)};
}

// Everything both measurements share; made on first use, torn down at exit.
class Fixture {
 public:
  // The order of the steps matters. libsodium must be ready before the random bytes and the
  // signature are made, the certificate, package and route files must exist before the server
  // starts, and the URL can be put together only once the server has reported its port.
  Fixture() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    // Keeps requests to the loopback address away from any proxy set in the environment. Both
    // spellings are set because programs differ in which one they read; the last argument replaces
    // an existing value.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // mkdtemp needs six trailing X characters and overwrites them in place with the name it
    // picked, so the template has to be a writable string and holds the real path afterwards.
    std::string templ = (fs::temp_directory_path() / "download-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;

    // Authority and server certificate, as the updater tests make them.
    must_run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench-ca"
             " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
             sh(dir_ / "ca.key") + " -out " + sh(dir_ / "ca.pem"));
    const std::string ext =
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    write_bytes(dir_ / "server.ext", ext.data(), ext.size());
    must_run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " +
             sh(dir_ / "server.key") + " -out " + sh(dir_ / "server.csr"));
    // Signs the request with the test authority. The extension file has to be given here because
    // the names are not part of the request made above.
    must_run("openssl x509 -req -days 2 -in " + sh(dir_ / "server.csr") + " -CA " + sh(dir_ / "ca.pem") +
             " -CAkey " + sh(dir_ / "ca.key") + " -CAcreateserial -extfile " + sh(dir_ / "server.ext") +
             " -out " + sh(dir_ / "server.pem"));
    // The updater receives the authority as PEM text, while curl is pointed at the same file by
    // its path.
    ca_pem_ = read_text(dir_ / "ca.pem");

    // The package: random bytes, so that nothing on the way can compress it.
    std::vector<std::uint8_t> package(kPackageBytes);
    randombytes_buf(package.data(), package.size());
    write_bytes(dir_ / "package.exe", package.data(), package.size());
    // Signed from the same buffer that was just written to disk, so the signature fits the bytes
    // that the server sends.
    signed_ = sign(package);
    package_bytes_ = package.size();

    // Yields one JSON object that maps /package.exe to status 200, a content type and the path of
    // the file to send as the body. The path is inserted as it is between the quotes.
    const std::string routes = R"({"/package.exe": {"status": 200, "headers": {"Content-Type": )"
                               R"("application/octet-stream"}, "body_file": ")" +
                               (dir_ / "package.exe").string() + "\"}}";
    write_bytes(dir_ / "routes.json", routes.data(), routes.size());
    start_server();
    url_ = "https://127.0.0.1:" + std::to_string(port_) + "/package.exe";
  }

  // The server is stopped and reaped before the folder goes, as it serves files from there. The
  // test for a positive pid matters: pid_ is -1 when no server was started, and kill with -1 would
  // signal every process the user may signal.
  ~Fixture() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }
  const std::string& url() const { return url_; }
  std::size_t package_bytes() const { return package_bytes_; }

  // Builds the record that a successful update check would hand over, pointing at the local server
  // and carrying the fresh key, signature and test authority. The designated initialisers have to
  // follow the order in which the members are declared.
  host::updater::UpdateRecord record() const {
    auto url = host::url::Url::parse(url_);
    if (!url) throw std::runtime_error("bad bench URL");
    host::updater::UpdaterConfig config;
    config.settings.pubkey = signed_.pubkey_b64;
    config.inputs.ca_bundle = ca_pem_;
    config.inputs.app_name = "BenchBox";
    host::updater::UpdateRecord r{.version = "1.0.7",
                                  .current_version = "1.0.6",
                                  .notes = std::nullopt,
                                  .date = std::nullopt,
                                  .target = "windows-x86_64",
                                  .download_url = std::move(url).value(),
                                  .signature = signed_.signature_b64,
                                  .raw_json = nlohmann::json::object(),
                                  .config = std::move(config)};
    return r;
  }

 private:
  // Starts the Python server with its standard output tied to a pipe and waits for the line that
  // names the port. The port is not chosen here; it is read from a line such as "PORT 43210".
  void start_server() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child has no use for the reading end, so it is closed there.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string script = std::string(GAMEBOX_SOURCE_DIR) + "/tests/fixtures/updater/https_server.py";
    std::vector<std::string> args = {"python3",
                                     script,
                                     (dir_ / "server.pem").string(),
                                     (dir_ / "server.key").string(),
                                     (dir_ / "routes.json").string(),
                                     (dir_ / "requests.log").string()};
    // The pointers refer to the strings in args, so that vector must stay unchanged until the
    // spawn call has returned. The null pointer ends the list, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the writing end. Otherwise read would never report end
    // of file if the server died before printing its line, and the wait would last until the
    // timeout.
    close(fds[1]);
    if (rc != 0) {
      // The content of the pid is unspecified after a failed spawn, so it is put back to the value
      // that means no server.
      pid_ = -1;
      close(fds[0]);
      throw std::runtime_error("cannot start python3");
    }
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The line may arrive in several pieces, so they are collected until a newline is seen. Each
    // wait is limited to 20 seconds; a timeout, an error or end of file leaves the loop, and the
    // prefix check below then decides.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[64];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the HTTPS server did not start");
    // Skips the five characters of "PORT "; stoi stops at the newline by itself.
    port_ = std::stoi(line.substr(5));
  }

  fs::path dir_;
  std::string ca_pem_;
  Signed signed_;
  std::size_t package_bytes_ = 0;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string url_;
};

// If the constructor throws, the static counts as not initialised and the next call tries the
// whole set-up again.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Takes a copy because sorting must not disturb the caller's list. Nine values give the fifth in
// sorted order, four values the mean of the second and third; an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One fetch of each kind; an empty result is a failure (its message in `error`).
std::optional<double> run_streamed(Fixture& f, const host::updater::UpdateRecord& record, std::string& error) {
  const auto start = Clock::now();
  auto bytes = host::updater::download_verified(record, nullptr, nullptr);
  // The clock is read before the checks, so they are not part of the measured time.
  const double s = seconds_since(start);
  // The comma expression stores the message first and then returns the empty optional; the size
  // checks below use the same form.
  if (!bytes) return error = bytes.error().message, std::nullopt;
  if (bytes->size() != f.package_bytes()) return error = "short download", std::nullopt;
  return s;
}

// Returns the time of both steps together and puts the verification's share into verify_s. With
// 0.8 s of download and 0.3 s of checking, the result is 1.1 and verify_s is 0.3.
std::optional<double> run_sequential(Fixture& f, const host::updater::UpdateRecord& record, std::string& error,
                                     double& verify_s) {
  const auto start = Clock::now();
  auto bytes = host::updater::download(record, nullptr, nullptr);
  if (!bytes) return error = bytes.error().message, std::nullopt;
  const auto downloaded = Clock::now();
  const host::Status ok = host::updater::verify_signature(*bytes, record.signature, record.config.settings.pubkey);
  const double s = seconds_since(start);
  verify_s = seconds_since(downloaded);
  if (!ok) return error = ok.error().message, std::nullopt;
  if (bytes->size() != f.package_bytes()) return error = "short download", std::nullopt;
  return s;
}

std::optional<double> run_curl(Fixture& f, std::string& error) {
  // With --fail an HTTP error status makes curl exit with a non-zero code, so an error page is not
  // timed as a download. The test authority must be named, since it is not in the system's trust
  // store.
  const std::string command = "curl -sS --fail -o /dev/null --cacert " + sh(f.dir() / "ca.pem") + " " + f.url();
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double s = seconds_since(start);
  if (rc != 0) return error = "curl failed", std::nullopt;
  return s;
}

// The updater's path (download_verified: the bytes are hashed while they
// arrive), the same two steps one after the other (download(), then
// verify_signature()), and curl alone (the command-line tool, the same file
// from the same server to /dev/null, wall-clock time including the process
// start). The three are interleaved, in a rotating order, so that the
// machine's load drifts over all alike; the medians and the ratios to curl
// are printed at the end.
void BM_DownloadVerifyAgainstCurl(benchmark::State& state) {
  // The set-up happens here on the first call, ahead of the measured rounds.
  Fixture& f = fixture();
  const host::updater::UpdateRecord record = f.record();
  std::vector<double> streamed, sequential, sequential_verify, curl;
  std::string error;
  int round = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (int k = 0; k < 3; ++k) {
      std::optional<double> s;
      // The round number shifts the starting point: round 0 runs streamed, sequential, curl; round
      // 1 sequential, curl, streamed; round 2 curl, streamed, sequential. Over nine rounds each
      // kind takes each position three times.
      switch ((round + k) % 3) {
        case 0:
          // Only the streamed time is kept as the iteration's time, so the time and byte rate in
          // the report describe download_verified alone. The other two kinds appear only in the
          // counters and the printed line.
          if ((s = run_streamed(f, record, error))) streamed.push_back(*s), iteration = *s;
          break;
        case 1: {
          double verify = 0;
          if ((s = run_sequential(f, record, error, verify))) sequential.push_back(*s), sequential_verify.push_back(verify);
          break;
        }
        default:
          if ((s = run_curl(f, error))) curl.push_back(*s);
      }
      // One failed fetch ends the round at once; the message in error then ends the whole
      // benchmark below.
      if (!s) break;
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(iteration);
    ++round;
  }
  // Without a curl result the median would be 0 and the ratios would divide by it.
  if (!error.empty() || curl.empty()) return;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.package_bytes()));
  state.counters["streamed_s"] = median(streamed);
  state.counters["sequential_s"] = median(sequential);
  state.counters["curl_s"] = median(curl);
  state.counters["streamed_over_curl"] = median(streamed) / median(curl);
  std::printf(
      "%zu interleaved runs of each, medians: download_verified %.3f s (%.2fx curl), download then "
      "verify_signature %.3f s (%.2fx curl; the verification alone %.3f s), curl %.3f s\n",
      curl.size(), median(streamed), median(streamed) / median(curl), median(sequential),
      median(sequential) / median(curl), median(sequential_verify), median(curl));
  std::fflush(stdout);
}
// The count is fixed at nine, a multiple of three, so the rotation comes out even. Manual time is
// needed because each loop pass contains all three fetches.
BENCHMARK(BM_DownloadVerifyAgainstCurl)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
