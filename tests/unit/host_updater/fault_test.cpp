// The updater against a misbehaving update server: answers that stall, lie
// about their length, redirect in circles or never end. Every such answer
// ends in an error with a readable message, within the bounds the updater is
// given, without writing anything and without handing anything to an
// installer. The server is tests/fixtures/updater/https_server.py with a
// certificate authority made for the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "updater_support.h"

namespace {

using namespace host::updater;
using namespace updater_test;
using host::Status;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1ull << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A value of "VmHWM:" or "VmRSS:" from /proc/<pid>/status, in bytes.
std::uint64_t proc_status_bytes(const std::string& pid, const std::string& field) {
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Starts the peak resident size of this process afresh.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

class UpdaterFaults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path d = dir_->path();
    make_test_ca(d, "ca", "faults-ca");
    make_server_cert(d, "ca");
    ca_ = new std::string(read_file(d / "ca.pem"));

    key_ = new MinisignKey(make_minisign_key(d, "key"));
    package_ = new std::string("MZ");
    for (int i = 0; i < 200000; ++i) package_->push_back(static_cast<char>((i * 7) % 253));
    write_file(d / "package.exe", *package_);
    signature_ = new std::string(minisign_sign(*key_, d / "package.exe", false));

    server_ = new TestHttpsServer();
    server_->start(d, d / "server.pem", d / "server.key");
  }

  static void TearDownTestSuite() {
    delete server_;
    delete signature_;
    delete package_;
    delete key_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
    server_->clear_log();
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  static void set_routes(const json& routes) { server_->set_routes(routes); }
  static std::vector<std::string> seen_paths() { return server_->seen_paths(); }

  static json manifest(const std::string& package_path) {
    return json{{"version", "1.0.7"}, {"notes", "fault release"}, {"pub_date", "2024-05-01T10:00:00Z"},
                {"url", url(package_path)}, {"signature", *signature_}};
  }

  // A configuration that trusts the test authority, with `limits`.
  UpdaterConfig config(const Limits& limits) {
    UpdaterConfig cfg = test_config(observed_, temp_.path(), key_->pubkey_b64);
    cfg.inputs.ca_bundle = *ca_;
    cfg.inputs.limits = limits;
    return cfg;
  }

  Updater updater(const std::string& endpoint, const Limits& limits) {
    UpdaterConfig cfg = config(limits);
    cfg.settings.endpoints.push_back(host::url::Url::parse(endpoint).value());
    return Updater(std::move(cfg));
  }

  // What a fault must leave behind: nothing written, no installer started.
  void expect_no_trace(const std::string& what) {
    EXPECT_TRUE(list_dir(temp_.path()).empty()) << what << ": something was written";
    EXPECT_TRUE(observed_.events.empty()) << what << ": the installer hand-off ran";
  }

  static TempDir* dir_;
  static std::string* ca_;
  static MinisignKey* key_;
  static std::string* package_;
  static std::string* signature_;
  static TestHttpsServer* server_;

  TempDir temp_;
  HandOff observed_;
};
TempDir* UpdaterFaults::dir_ = nullptr;
std::string* UpdaterFaults::ca_ = nullptr;
MinisignKey* UpdaterFaults::key_ = nullptr;
std::string* UpdaterFaults::package_ = nullptr;
std::string* UpdaterFaults::signature_ = nullptr;
TestHttpsServer* UpdaterFaults::server_ = nullptr;

// The stall bound that these tests configure, and the bound within which a
// stalled request must have ended (generous: the server stalls far longer).
constexpr std::chrono::seconds kStallTime{3};
constexpr std::chrono::seconds kStallBound{60};
constexpr int kServerStall = 600;

Limits stall_limits() {
  Limits l;
  l.low_speed_bytes = 100;
  l.low_speed_time = kStallTime;
  l.connect_timeout = kStallTime;
  return l;
}

TEST_F(UpdaterFaults, AStalledManifestEndsWithinTheStallBound) {
  const std::string body = manifest("/package.exe").dump();
  set_routes({
      {"/mid-body", {{"status", 200}, {"body", body}, {"stall", kServerStall}}},
      {"/before-head", {{"stall_head", kServerStall}}},
  });
  const struct {
    const char* what;
    std::string path;
    std::string prefix;
  } cases[] = {
      {"stalls halfway through the manifest", "/mid-body", "error reading response body from url ("},
      {"stalls before the answer's head", "/before-head", "error sending request for url ("},
  };
  for (const auto& c : cases) {
    observed_ = HandOff{};
    const auto start = Clock::now();
    auto r = updater(url(c.path), stall_limits()).check();
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.what << ": a stalled manifest was accepted";
    EXPECT_THAT(r.error().message, StartsWith(c.prefix + url(c.path) + "): ")) << c.what;
    EXPECT_THAT(r.error().message, HasSubstr("Operation too slow")) << c.what;
    EXPECT_LT(took, kStallBound) << c.what;
    std::cout << "[ figures  ] manifest " << c.what << ": error after " << seconds(took) << " s\n";
    expect_no_trace(c.what);
  }
}

TEST_F(UpdaterFaults, AStalledPackageEndsWithinTheStallBoundAndWritesNothing) {
  set_routes({
      {"/mid-body.exe", {{"status", 200}, {"body_file", (dir_->path() / "package.exe").string()},
                         {"stall", kServerStall}}},
      {"/before-head.exe", {{"stall_head", kServerStall}}},
  });
  const struct {
    const char* what;
    std::string path;
    std::string prefix;
  } cases[] = {
      {"stalls halfway through the package", "/mid-body.exe", "error reading response body from url ("},
      {"stalls before the answer's head", "/before-head.exe", "error sending request for url ("},
  };
  for (const auto& c : cases) {
    observed_ = HandOff{};
    const UpdateRecord rec = record_for(manifest(c.path).dump(), config(stall_limits()));
    std::uint64_t received = 0;
    int finished = 0;
    const auto start = Clock::now();
    const Status s = download_and_install(
        rec, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [&] { ++finished; });
    const auto took = Clock::now() - start;
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_THAT(s.error().message, StartsWith(c.prefix + url(c.path) + "): ")) << c.what;
    EXPECT_THAT(s.error().message, HasSubstr("Operation too slow")) << c.what;
    EXPECT_LT(took, kStallBound) << c.what;
    std::cout << "[ figures  ] package " << c.what << ": error after " << seconds(took) << " s\n";
    EXPECT_LT(received, package_->size()) << c.what;
    EXPECT_EQ(finished, 0) << c.what << ": a stalled body was reported complete";
    expect_no_trace(c.what);
  }
}

// The server's Content-Length does not match what it sends. Longer: the
// connection is closed after the body, short of the promised length; even a
// body that is complete and correctly signed must then not be used. Shorter:
// libcurl stops at the promised length, which cuts the manifest's JSON or
// leaves a package whose signature no longer verifies.
TEST_F(UpdaterFaults, AContentLengthThatDoesNotMatchTheBodyIsAnError) {
  const std::string body = manifest("/package.exe").dump();
  const std::string pkg = (dir_->path() / "package.exe").string();
  const std::string pkg_size = std::to_string(package_->size());
  set_routes({
      {"/long.json", {{"status", 200}, {"body", body},
                      {"headers", {{"Content-Length", std::to_string(body.size() + 1000)}}},
                      {"cut_after", body.size()}}},
      {"/short.json", {{"status", 200}, {"body", body},
                       {"headers", {{"Content-Length", std::to_string(body.size() / 2)}}}}},
      {"/long.exe", {{"status", 200}, {"body_file", pkg},
                     {"headers", {{"Content-Length", std::to_string(package_->size() + 1000)}}},
                     {"cut_after", package_->size()}}},
      {"/short.exe", {{"status", 200}, {"body_file", pkg},
                      {"headers", {{"Content-Length", std::to_string(package_->size() - 1000)}}}}},
      {"/package.exe", {{"status", 200}, {"body_file", pkg}}},
  });

  // The manifest.
  const struct {
    const char* what;
    std::string path;
    std::string error;
  } manifests[] = {
      {"manifest longer than sent", "/long.json",
       "error reading response body from url (" + url("/long.json") + "): transfer closed with 1000 bytes remaining"},
      {"manifest shorter than sent", "/short.json", "error decoding response body: "},
  };
  for (const auto& c : manifests) {
    observed_ = HandOff{};
    auto r = updater(url(c.path), Limits{}).check();
    ASSERT_FALSE(r.ok()) << c.what << ": the manifest was accepted";
    EXPECT_THAT(r.error().message, StartsWith(c.error)) << c.what;
    expect_no_trace(c.what);
  }

  // The package. The same package served honestly installs: the faults, not
  // the package, make the difference.
  const struct {
    const char* what;
    std::string path;
    std::string error;  // "" : installs
    bool complete;      // the body as the client sees it ended normally
  } packages[] = {
      {"package longer than sent", "/long.exe",
       "error reading response body from url (" + url("/long.exe") + "): transfer closed with 1000 bytes remaining",
       false},
      {"package shorter than sent", "/short.exe", "The signature verification failed", true},
      {"honest package", "/package.exe", "", true},
  };
  for (const auto& c : packages) {
    observed_ = HandOff{};
    const UpdateRecord rec = record_for(manifest(c.path).dump(), config(Limits{}));
    std::uint64_t received = 0;
    int finished = 0;
    const Status s = download_and_install(
        rec, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [&] { ++finished; });
    EXPECT_EQ(finished, c.complete ? 1 : 0) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << c.what << ": " << s.error().message;
      EXPECT_EQ(received, package_->size()) << c.what;
      EXPECT_EQ(observed_.launches.size(), 1u) << c.what;
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_THAT(s.error().message, StartsWith(c.error)) << c.what;
    if (std::string(c.what) == "package shorter than sent") {
      EXPECT_EQ(received, package_->size() - 1000) << "libcurl stops at the Content-Length";
    }
    expect_no_trace(c.what);
  }
}

TEST_F(UpdaterFaults, ARedirectLoopEndsAfterTheRedirectBound) {
  set_routes({
      {"/loop.json", {{"status", 302}, {"headers", {{"Location", "/loop.json"}}}}},
      {"/ping.json", {{"status", 307}, {"headers", {{"Location", url("/pong.json")}}}}},
      {"/pong.json", {{"status", 301}, {"headers", {{"Location", url("/ping.json")}}}}},
      {"/loop.exe", {{"status", 302}, {"headers", {{"Location", "/loop.exe"}}}}},
  });
  Limits limits;
  limits.max_redirects = 3;
  const struct {
    const char* what;
    std::string path;
    bool package;
  } cases[] = {
      {"manifest redirected to itself", "/loop.json", false},
      {"manifest between two addresses", "/ping.json", false},
      {"package redirected to itself", "/loop.exe", true},
  };
  for (const auto& c : cases) {
    observed_ = HandOff{};
    server_->clear_log();
    std::string error;
    if (c.package) {
      const UpdateRecord rec = record_for(manifest(c.path).dump(), config(limits));
      const Status s = download_and_install(rec, nullptr, nullptr);
      ASSERT_FALSE(s.ok()) << c.what;
      error = s.error().message;
    } else {
      auto r = updater(url(c.path), limits).check();
      ASSERT_FALSE(r.ok()) << c.what;
      error = r.error().message;
    }
    EXPECT_THAT(error, StartsWith("error sending request for url (" + url(c.path) + "): ")) << c.what;
    EXPECT_THAT(error, HasSubstr("Maximum (3) redirects followed")) << c.what;
    // The first request and three redirects, then the updater gave up.
    EXPECT_EQ(seen_paths().size(), 4u) << c.what;
    expect_no_trace(c.what);
  }
}

// A manifest of 100 MiB, sent with a length and without one: refused at the
// manifest limit (the production default) without the updater holding more
// than about that much. The server makes the body while it sends it.
TEST_F(UpdaterFaults, AHugeManifestIsRefusedAtTheManifestLimitInBoundedMemory) {
  const std::string chunk(64 * 1024, 'x');
  const json stream = {{"head", R"({"version": "1.0.7", "signature": "c2ln", "url": "https://x.test/p", "notes": ")"},
                       {"chunk", chunk},
                       {"count", 1600},  // 100 MiB
                       {"tail", R"("})"}};
  json chunked = stream;
  chunked["chunked"] = true;
  set_routes({{"/huge.json", {{"status", 200}, {"stream", stream}}},
              {"/huge-chunked.json", {{"status", 200}, {"stream", chunked}}}});
  const Limits limits;  // the default manifest limit
  ASSERT_EQ(limits.max_manifest_bytes, 16 * kMiB);
  ASSERT_TRUE(reset_peak_rss()) << "the peak resident size cannot be reset here";

  for (const std::string path : {"/huge.json", "/huge-chunked.json"}) {
    observed_ = HandOff{};
    ASSERT_TRUE(reset_peak_rss());
    const std::uint64_t before = proc_status_bytes("self", "VmRSS");
    auto r = updater(url(path), limits).check();
    const std::uint64_t peak = proc_status_bytes("self", "VmHWM");
    ASSERT_FALSE(r.ok()) << path << ": a 100 MiB manifest was accepted";
    EXPECT_EQ(r.error().message, "error reading response body from url (" + url(path) +
                                     "): the update manifest is larger than 16777216 bytes")
        << path;
    // Holding the whole manifest would take at least 100 MiB; the limit lets
    // the updater hold 16 MiB (a growing buffer briefly more, and more again
    // where freed memory is held back, as under AddressSanitizer).
    ASSERT_GT(peak, 0u);
    const std::uint64_t growth = peak - std::min(peak, before);
    EXPECT_LT(growth, 80 * kMiB) << path << ": the resident size grew by " << growth / kMiB << " MiB";
    std::cout << "[ figures  ] " << path << ": resident size grew by at most " << growth / kMiB << " MiB\n";
    expect_no_trace(path);
  }
  // Neither was the body ever whole in the server.
  const std::uint64_t server_peak = proc_status_bytes(std::to_string(server_->pid()), "VmHWM");
  EXPECT_LT(server_peak, 100 * kMiB);
  std::cout << "[ figures  ] server peak resident size " << server_peak / kMiB << " MiB\n";
}

// A package that never ends (chunked, no length) or announces more than the
// limit: refused at the package limit, with no more than the limit received.
TEST_F(UpdaterFaults, AnEndlessPackageIsRefusedAtThePackageLimit) {
  const std::string chunk(64 * 1024, 'p');
  set_routes({
      {"/endless.exe",
       {{"status", 200}, {"stream", {{"head", "MZ"}, {"chunk", chunk}, {"count", 1 << 24}, {"chunked", true}}}}},
      {"/announced.exe", {{"status", 200}, {"stream", {{"head", "MZ"}, {"chunk", chunk}, {"count", 1 << 14}}}}},
  });
  Limits limits;
  limits.max_package_bytes = 1 * kMiB;
  for (const std::string path : {"/endless.exe", "/announced.exe"}) {
    observed_ = HandOff{};
    const UpdateRecord rec = record_for(manifest(path).dump(), config(limits));
    std::uint64_t received = 0;
    int finished = 0;
    const auto start = Clock::now();
    const Status s = download_and_install(
        rec, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [&] { ++finished; });
    ASSERT_FALSE(s.ok()) << path << ": an endless package was accepted";
    EXPECT_EQ(s.error().message,
              "error reading response body from url (" + url(path) + "): the package is larger than 1048576 bytes")
        << path;
    EXPECT_LE(received, limits.max_package_bytes) << path;
    EXPECT_EQ(finished, 0) << path;
    EXPECT_LT(Clock::now() - start, kStallBound) << path;
    expect_no_trace(path);
  }
}

}  // namespace
