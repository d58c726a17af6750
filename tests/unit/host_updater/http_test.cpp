// The update check and the download against a local HTTPS server
// (tests/fixtures/updater/https_server.py) with a test certificate authority
// made for the run.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/updater/check_helper_client.h"
#include "updater_support.h"

namespace {

using namespace host::updater;
using namespace updater_test;
using host::Error;
using host::Result;
using host::Status;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Runs the updater against one HTTPS server that the whole suite shares. The authorities, keys,
// package and signatures are made once and only read by the tests; what changes is the server's
// routes and request log, and each test's own temp_ and observed_. SetUp clears the log but not
// the routes, so every test sets its own routes before its first request.
class Https : public testing::Test {
 protected:
  // Order matters: the certificates and package files are written first, because the server is
  // then started on that directory with server.pem and server.key. The server certificate is made
  // under "ca"; "other-ca" has no part in it, so it can serve as a root that does not match.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path d = dir_->path();
    make_test_ca(d, "ca");
    make_test_ca(d, "other-ca");
    make_server_cert(d, "ca");
    ca_ = new std::string(read_file(d / "ca.pem"));
    other_ca_ = new std::string(read_file(d / "other-ca.pem"));

    key_ = new MinisignKey(make_minisign_key(d, "key"));
    other_key_ = new MinisignKey(make_minisign_key(d, "other"));
    package_ = new std::string("MZ");
    // The package is 2 + 300000 = 300002 bytes. The pattern repeats every 251 bytes, which shares
    // no factor with power-of-two buffer sizes, so blocks put together in the wrong order would
    // not compare equal.
    for (int i = 0; i < 300000; ++i) package_->push_back(static_cast<char>(i % 251));
    write_file(d / "package.exe", *package_);
    std::string tampered = *package_;
    // One flipped bit keeps the size at 300002, so neither a length check nor the transfer itself
    // can tell this file from the real one; only the signature check can.
    tampered[150000] ^= 1;
    write_file(d / "tampered.exe", tampered);
    // The last argument picks the signature form: false signs a hash of the package, true signs
    // the package bytes themselves. Both forms must be accepted for the same key.
    signature_ = new std::string(minisign_sign(*key_, d / "package.exe", false));
    legacy_signature_ = new std::string(minisign_sign(*key_, d / "package.exe", true));
    other_signature_ = new std::string(minisign_sign(*other_key_, d / "package.exe", false));

    server_ = new TestHttpsServer();
    server_->start(d, d / "server.pem", d / "server.key");
  }

  static void TearDownTestSuite() {
    // The server was started on the path of dir_, so it is stopped before the directory object
    // goes, which comes last.
    delete server_;
    delete other_signature_;
    delete signature_;
    delete legacy_signature_;
    delete package_;
    delete other_key_;
    delete key_;
    delete other_ca_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start
    // gives this one message and not a row of connection errors.
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
    server_->clear_log();
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  // The test server's own address with the scheme http: what a downgrading
  // redirect points at.
  static std::string plain_url(const std::string& path) { return "http" + url(path).substr(5); }
  static void set_routes(const json& routes) { server_->set_routes(routes); }
  static std::vector<SeenRequest> seen() { return server_->seen(); }
  static std::vector<std::string> seen_paths() { return server_->seen_paths(); }

  // An updater for `endpoints` that trusts the test authority.
  Updater updater(const std::vector<std::string>& endpoints) {
    // The config reports its hand-off to observed_, works in this test's own folder and carries
    // the public key of key_, so a package signed with other_key_ has to be refused.
    UpdaterConfig cfg = test_config(observed_, temp_.path(), key_->pubkey_b64);
    cfg.inputs.ca_bundle = *ca_;
    for (const auto& e : endpoints) {
      auto u = host::url::Url::parse(e);
      // A mistyped endpoint throws, which googletest reports as a failure of the running test, so
      // it can't pass for an endpoint that was tried and failed.
      if (!u) throw std::runtime_error("bad endpoint in a test: " + e);
      cfg.settings.endpoints.push_back(std::move(u).value());
    }
    return Updater(std::move(cfg));
  }

  // The package URL is built on the test server's address. The check hands the signature on
  // without fetching the package, so tests that stop at the check can use any short text for it;
  // the download is where it has to match.
  static json manifest(const std::string& version, const std::string& package_path, const std::string& signature) {
    return json{{"version", version}, {"notes", "test release"}, {"pub_date", "2024-05-01T10:00:00Z"},
                {"url", url(package_path)}, {"signature", signature}};
  }

  static json answer(int status, const std::string& body = "") { return json{{"status", status}, {"body", body}}; }

  // The check with its requests made in this process, or each by the update
  // check helper program, as the game box makes them: both must come to the
  // same answer and the same requests.
  enum class Via { Process, Helper };
  static constexpr Via kBothWays[] = {Via::Process, Via::Helper};
  static const char* name_of(Via via) { return via == Via::Process ? "in process" : "through the helper"; }
  // Both ways start from the same Updater config. For the helper, check_endpoints is given a
  // callback that fetches one manifest request, so the walk over the endpoints stays in this
  // process and only the transport is swapped.
  static Result<std::optional<UpdateRecord>> check(const Updater& u, Via via) {
    if (via == Via::Process) return u.check();
    return detail::check_endpoints(u.config(), [](const detail::ManifestRequest& r) {
      return detail::fetch_with_helper(check_helper_program(), r);
    });
  }

  // Held by pointer so that they are built when the suite starts and freed when it ends, and not
  // during static initialization and program exit. They are null outside that span.
  static TempDir* dir_;
  static std::string* ca_;
  static std::string* other_ca_;
  static MinisignKey* key_;
  static MinisignKey* other_key_;
  static std::string* package_;
  static std::string* signature_;
  static std::string* legacy_signature_;  // over the package itself, not its hash
  static std::string* other_signature_;
  static TestHttpsServer* server_;

  // googletest makes a new fixture object for each test, so files and recorded events can't carry
  // over from one test to the next. Tests that loop over cases still have to reset observed_
  // themselves.
  TempDir temp_;
  HandOff observed_;
};
TempDir* Https::dir_ = nullptr;
std::string* Https::ca_ = nullptr;
std::string* Https::other_ca_ = nullptr;
MinisignKey* Https::key_ = nullptr;
MinisignKey* Https::other_key_ = nullptr;
std::string* Https::package_ = nullptr;
std::string* Https::signature_ = nullptr;
std::string* Https::legacy_signature_ = nullptr;
std::string* Https::other_signature_ = nullptr;
TestHttpsServer* Https::server_ = nullptr;

// A 204 is a final "no update": the result is ok but empty, even though the second endpoint offers
// 1.0.7 to a client at 1.0.6.
TEST_F(Https, NoContentStopsTheCheck) {
  set_routes({{"/none", answer(204)}, {"/manifest", answer(200, manifest("1.0.7", "/p", "c2ln").dump())}});
  for (const Via via : kBothWays) {
    server_->clear_log();
    auto r = check(updater({url("/none"), url("/manifest")}), via);
    ASSERT_TRUE(r.ok()) << name_of(via) << ": " << r.error().message;
    EXPECT_FALSE(r->has_value()) << name_of(via);
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u) << name_of(via) << ": later endpoints are not asked";
    EXPECT_EQ(requests[0].path, "/none");
    // header() gives a list of values, so matching exactly one element also shows that the header
    // was not sent twice.
    EXPECT_THAT(requests[0].header("User-Agent"), ElementsAre("updater-client/2.9.0"));
    EXPECT_THAT(requests[0].header("Accept"), ElementsAre("application/json"));
  }
}

TEST_F(Https, NotFoundThenManifest) {
  // The manifest says "v1.0.7" and the record must say "1.0.7": the leading v is dropped.
  // "/missing" has no route, which the server answers with 404, and the check then goes on to the
  // next endpoint.
  set_routes({{"/manifest", answer(200, manifest("v1.0.7", "/package.exe", *signature_).dump())}});
  auto r = updater({url("/missing"), url("/manifest")}).check();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  const UpdateRecord& rec = **r;
  EXPECT_EQ(rec.version, "1.0.7");
  EXPECT_EQ(rec.current_version, "1.0.6");
  EXPECT_EQ(rec.notes, "test release");
  EXPECT_EQ(rec.date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(rec.download_url.href(), url("/package.exe"));
  EXPECT_EQ(rec.signature, *signature_);
  EXPECT_THAT(seen_paths(), ElementsAre("/missing", "/manifest"));
}

TEST_F(Https, EndpointRules) {
  // Nothing listens on this port, so the request fails before any HTTP exchange. It never shows up
  // in the server's log, which is why the cases that use it list only the second endpoint as
  // asked.
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  set_routes({
      {"/manifest", answer(200, manifest("1.0.7", "/package.exe", "c2ln").dump())},
      {"/old", answer(200, manifest("1.0.6", "/package.exe", "c2ln").dump())},
      {"/nosig", answer(200, R"({"version": "1.0.7", "url": "https://x.test/p.exe"})")},
      {"/notjson", answer(200, "<html>")},
      {"/redirect", {{"status", 302}, {"headers", {{"Location", "/manifest"}}}}},
      {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
      {"/to-http", {{"status", 302}, {"headers", {{"Location", plain_url("/manifest")}}}}},
      {"/noplatform", answer(200, R"({"version": "1.0.7", "platforms": {
          "linux-x86_64": {"url": "https://x.test/p", "signature": "c2ln"}}})")},
      {"/teapot", answer(418, "{}")},
  });
  // An endpoint that fails to connect or sends an undecodable manifest leaves its error behind,
  // and the check moves on. A later manifest wins over that error, while a later 404 does not
  // replace it: {refused, /missing} reports the refused request, and /missing alone gives the
  // general message. A body that is not JSON is different, as it ends the check before the next
  // endpoint is asked.
  const struct {
    const char* what;
    std::vector<std::string> endpoints;
    std::string error;  // "" : a check that succeeds
    // Compared only when error is empty. "same version" expects false with no error: 1.0.6 offered
    // to 1.0.6 is a successful check without an update.
    bool update = false;
    // The paths the server must have seen, in order and with redirect targets included. Left
    // empty, they are not compared, as in the redirect loop case, whose requests are counted after
    // the loop.
    std::vector<std::string> asked = {};
  } cases[] = {
      {"single 404", {url("/missing")}, "Could not fetch a valid release JSON from the remote", false, {"/missing"}},
      {"other statuses", {url("/teapot"), url("/missing")}, "Could not fetch a valid release JSON from the remote",
       false, {"/teapot", "/missing"}},
      {"request failure stays remembered", {refused, url("/missing")}, "error sending request for url (" + refused,
       false, {"/missing"}},
      {"request failure then manifest", {refused, url("/manifest")}, "", true, {"/manifest"}},
      {"undecodable manifest stays remembered", {url("/nosig"), url("/missing")},
       "the `signature` field was not set on the updater response", false, {"/nosig", "/missing"}},
      {"undecodable manifest then manifest", {url("/nosig"), url("/manifest")}, "", true, {"/nosig", "/manifest"}},
      {"body that is not JSON ends the check", {url("/notjson"), url("/manifest")}, "error decoding response body",
       false, {"/notjson"}},
      {"redirect followed", {url("/redirect")}, "", true, {"/redirect", "/manifest"}},
      {"redirect loop", {url("/loop"), url("/missing")}, "error sending request for url", false, {}},
      {"redirect to plain http refused", {url("/to-http")},
       "error sending request for url (" + url("/to-http") + "): Protocol \"http\" not supported", false,
       {"/to-http"}},
      {"same version", {url("/old")}, "", false, {"/old"}},
      {"platform missing", {url("/noplatform")},
       "the platform `windows-x86_64` was not found on the response `platforms` object", false, {"/noplatform"}},
  };
  for (const Via via : kBothWays) {
    for (const auto& c : cases) {
      server_->clear_log();
      auto r = check(updater(c.endpoints), via);
      if (c.error.empty()) {
        ASSERT_TRUE(r.ok()) << c.what << ", " << name_of(via) << ": " << r.error().message;
        EXPECT_EQ(r->has_value(), c.update) << c.what << ", " << name_of(via);
      } else {
        ASSERT_FALSE(r.ok()) << c.what << ", " << name_of(via);
        // Only the start is compared, because the text after it can hold a cause worded by the
        // lower layers.
        EXPECT_THAT(r.error().message, StartsWith(c.error)) << c.what << ", " << name_of(via);
      }
      if (!c.asked.empty()) {
        EXPECT_EQ(seen_paths(), c.asked) << c.what << ", " << name_of(via);
      }
    }
  }
  // The loop was cut after the redirect bound: 1 request + 10 redirects, then
  // the next endpoint was asked.
  server_->clear_log();
  (void)updater({url("/loop")}).check();
  EXPECT_EQ(seen_paths().size(), 11u);
}

TEST_F(Https, PlaceholdersAndHeadersOnTheWire) {
  // The route answers only this exact path and query, so reaching the 204 proves the substitution.
  // The plus sign of 1.0.6+build.7 must arrive as %2B, and target and arch are filled in both in
  // the path and in the query.
  set_routes({{"/u/windows/x86_64/1.0.6%2Bbuild.7?t=windows&a=x86_64", answer(204)}});
  UpdaterConfig cfg = updater({url("/u/{{target}}/{{arch}}/{{current_version}}?t={{target}}&a={{arch}}")}).config();
  // Set after the endpoint was parsed, so the URL has to keep its placeholders through parsing and
  // take the version from the config later.
  cfg.inputs.current_version = version("1.0.6+build.7");
  // The lower-case "accept" must replace the default Accept header and not be added beside it, so
  // names are matched without regard to case. The quotes and spaces in X-Text have to survive the
  // trip to the helper program unchanged.
  cfg.inputs.headers = {{"accept", "application/vnd.test"}, {"X-Extra", "1"}, {"X-Text", "a \"q\" b"}};
  for (const Via via : kBothWays) {
    server_->clear_log();
    auto r = check(Updater(cfg), via);
    ASSERT_TRUE(r.ok()) << name_of(via) << ": " << r.error().message;
    EXPECT_FALSE(r->has_value()) << name_of(via) << ": the 204 route was reached";
    const auto requests = seen();
    ASSERT_EQ(requests.size(), 1u) << name_of(via);
    EXPECT_THAT(requests[0].header("Accept"), ElementsAre("application/vnd.test"));
    EXPECT_THAT(requests[0].header("X-Extra"), ElementsAre("1"));
    EXPECT_THAT(requests[0].header("X-Text"), ElementsAre("a \"q\" b"));
  }
}

TEST_F(Https, OnlyTheGivenRootsAreTrusted) {
  set_routes({{"/none", answer(204)}});
  // OpenSSL's default locations point at the test authority: they must be
  // ignored all the same.
  setenv("SSL_CERT_FILE", (dir_->path() / "ca.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", dir_->path().c_str(), 1);
  for (const Via via : kBothWays) {
    // The null entry stands for an empty bundle. Empty means that no authority is trusted, not
    // that the system's roots are used instead. The list type is spelled out because a pointer and
    // nullptr don't deduce to one element type.
    for (const std::string* roots : std::initializer_list<const std::string*>{other_ca_, nullptr}) {
      UpdaterConfig cfg = updater({url("/none")}).config();
      cfg.inputs.ca_bundle = roots ? std::string_view(*roots) : std::string_view();
      auto r = check(Updater(cfg), via);
      ASSERT_FALSE(r.ok()) << (roots ? "foreign authority, " : "no roots, ") << name_of(via);
      EXPECT_THAT(r.error().message, StartsWith("error sending request for url (" + url("/none") + "): "));
    }
  }
  // The environment belongs to the whole process, so these values would otherwise still be set for
  // the check below and for later tests.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  // The TLS handshake fails before a request is sent, so the server has logged nothing, for either
  // way of checking.
  EXPECT_TRUE(seen().empty());
  // The right authority reaches the server.
  for (const Via via : kBothWays) {
    // The counterpart to the failures above: with the same server and route, only the roots
    // differ, so a success here shows that the roots were what stopped the others.
    auto ok = check(updater({url("/none")}), via);
    EXPECT_TRUE(ok.ok()) << name_of(via) << ": " << ok.error().message;
  }
}

TEST_F(Https, DownloadVerifyAndHandOff) {
  set_routes({{"/manifest", answer(200, manifest("1.0.7", "/package.exe", *signature_).dump())},
              {"/package.exe", {{"status", 200}, {"body_file", (dir_->path() / "package.exe").string()}}}});
  auto r = updater({url("/manifest")}).check();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());

  std::vector<std::string> events;
  std::size_t received = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  const Status s = download_and_install(
      **r,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        // n is the size of this chunk and not a running total, so the sum must come to the whole
        // package, 300002.
        received += n;
        totals.push_back(total);
        // A run of chunks is recorded once, so the list doesn't depend on how the body was split.
        // A chunk after the finish would still show, as "chunk", "finish", "chunk".
        if (events.empty() || events.back() != "chunk") events.push_back("chunk");
      },
      [&] { events.push_back("finish"); });
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(received, package_->size());
  EXPECT_GT(totals.size(), 1u) << "the body arrives in several chunks";
  // The total is the size of the whole body in every call, not what is left. A missing total would
  // fail too, since an empty optional equals no number.
  for (const auto& t : totals) EXPECT_EQ(t, package_->size());
  EXPECT_THAT(events, ElementsAre("chunk", "finish"));

  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/package.exe");
  EXPECT_THAT(requests[1].header("Accept"), ElementsAre("application/octet-stream"));
  EXPECT_THAT(requests[1].header("User-Agent"), ElementsAre("updater-client/2.9.0"));

  // The launch is recorded in observed_ and not carried out, so the test can read the program file
  // and arguments that would have been used.
  ASSERT_EQ(observed_.launches.size(), 1u);
  const auto& [program, args] = observed_.launches[0];
  EXPECT_EQ(join_command_line(args), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(read_file(program), *package_);
  EXPECT_EQ(fs::path(program).filename(), "TestBox-1.0.7-installer.exe");
  // The order is part of the contract: before_exit runs while the application is still whole, and
  // the exit comes only after the installer was launched.
  EXPECT_THAT(observed_.events, ElementsAre("before_exit", "launch", "exit"));
  EXPECT_THAT(observed_.exits, ElementsAre(0));
}

// The download with the signature check: both signature forms (the
// pre-hashed one is hashed while the bytes arrive), and the errors in the
// order of download then verify_signature.
TEST_F(Https, DownloadVerifiedBothFormsAndErrorOrder) {
  const std::string pkg = (dir_->path() / "package.exe").string();
  set_routes({
      {"/404", answer(404, "gone")},
      {"/cut", {{"status", 200}, {"body_file", pkg}, {"cut_after", 100000}}},
      {"/package.exe", {{"status", 200}, {"body_file", pkg}}},
      {"/tampered.exe", {{"status", 200}, {"body_file", (dir_->path() / "tampered.exe").string()}}},
  });
  const std::string not_base64 = "***";
  // The last two cases fix which error wins when both the signature text and the transfer are bad.
  // Even though the signature form decides how arriving bytes are hashed, a malformed signature
  // must not hide the 404 or the cut connection; it is reported only when the body came in whole.
  const struct {
    const char* what;
    std::string path, signature;
    std::string error;  // empty: the package comes back
  } cases[] = {
      {"pre-hashed", "/package.exe", *signature_, ""},
      {"legacy", "/package.exe", *legacy_signature_, ""},
      {"pre-hashed, tampered", "/tampered.exe", *signature_, "The signature verification failed"},
      {"legacy, tampered", "/tampered.exe", *legacy_signature_, "The signature verification failed"},
      {"another key", "/package.exe", *other_signature_,
       "The signature was created with a different key than the one provided"},
      {"bad signature text", "/package.exe", not_base64, "failed to decode the signature: it is not valid Base64"},
      {"bad signature text, 404", "/404", not_base64, "Download request failed with status: 404 Not Found"},
      {"bad signature text, cut", "/cut", not_base64, "error reading response body from url (" + url("/cut") + "): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdaterConfig cfg = test_config(observed_, temp_.path(), key_->pubkey_b64);
    cfg.inputs.ca_bundle = *ca_;
    // Builds the record straight from manifest text, without a check request, so each case reaches
    // only the package route.
    const UpdateRecord rec = record_for(manifest("1.0.7", c.path, c.signature).dump(), cfg);
    std::size_t received = 0;
    auto bytes = download_verified(rec, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, nullptr);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().message;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *package_);
      EXPECT_EQ(received, package_->size());
    } else {
      ASSERT_FALSE(bytes.ok());
      EXPECT_THAT(bytes.error().message, StartsWith(c.error));
    }
    // This holds for the successful cases as well: download_verified returns the package in memory
    // and leaves writing it to the install step.
    EXPECT_TRUE(list_dir(temp_.path()).empty()) << "something was written";
  }
}

TEST_F(Https, DownloadFailuresWriteNothing) {
  const std::string pkg = (dir_->path() / "package.exe").string();
  set_routes({
      {"/404", answer(404, "gone")},
      {"/500", answer(500)},
      {"/599", answer(599)},
      {"/cut", {{"status", 200}, {"body_file", pkg}, {"cut_after", 100000}}},
      {"/to-http.exe", {{"status", 302}, {"headers", {{"Location", plain_url("/package.exe")}}}}},
      {"/stall", {{"status", 200}, {"body", std::string(100, 'x')}, {"stall", 5}}},
      {"/package.exe", {{"status", 200}, {"body_file", pkg}}},
      {"/tampered.exe", {{"status", 200}, {"body_file", (dir_->path() / "tampered.exe").string()}}},
  });
  const struct {
    const char* what;
    std::string path, signature;
    std::string error;
    // When false, the expected text only has to occur in the message, for errors that go on with
    // more detail after the part given here.
    bool exact = true;
    Limits limits = {};
  } cases[] = {
      {"404", "/404", *signature_, "Download request failed with status: 404 Not Found"},
      {"500", "/500", *signature_, "Download request failed with status: 500 Internal Server Error"},
      {"599", "/599", *signature_, "Download request failed with status: 599 <unknown status code>"},
      {"cut connection", "/cut", *signature_, "error reading response body from url (" + url("/cut") + "): ", false},
      {"stalled server", "/stall", *signature_, "error reading response body from url (" + url("/stall") + "): ",
       false, Limits{.low_speed_bytes = 100, .low_speed_time = std::chrono::seconds(1)}},
      {"too large", "/package.exe", *signature_, "the package is larger than 1000 bytes", false,
       Limits{.max_package_bytes = 1000}},
      {"another key", "/package.exe", *other_signature_,
       "The signature was created with a different key than the one provided"},
      {"tampered package", "/tampered.exe", *signature_, "The signature verification failed"},
      {"package redirected to plain http", "/to-http.exe", *signature_,
       "error sending request for url (" + url("/to-http.exe") + "): Protocol \"http\" not supported", false},
  };
  for (const auto& c : cases) {
    observed_ = HandOff{};
    UpdaterConfig cfg = test_config(observed_, temp_.path(), key_->pubkey_b64);
    cfg.inputs.ca_bundle = *ca_;
    // The limits make two cases fail that would otherwise go on: 1000 bytes allowed against a
    // package of 300002, and one second of low speed against a server that stalls after 100 bytes.
    cfg.inputs.limits = c.limits;
    const UpdateRecord rec = record_for(manifest("1.0.7", c.path, c.signature).dump(), cfg);
    int finished = 0;
    // A null progress callback is allowed. The finish callback is counted to see how far each case
    // got.
    const Status s = download_and_install(rec, nullptr, [&] { ++finished; });
    ASSERT_FALSE(s.ok()) << c.what;
    if (c.exact) {
      EXPECT_EQ(s.error().message, c.error) << c.what;
    } else {
      EXPECT_THAT(s.error().message, HasSubstr(c.error)) << c.what;
    }
    // Finish means that the body has arrived, not that it was accepted: it is called before the
    // signature verdict, so these two cases see it once and then fail. They are picked by their
    // text, so renaming a case means changing it here too.
    const bool body_complete = std::string(c.what) == "another key" || std::string(c.what) == "tampered package";
    EXPECT_EQ(finished, body_complete ? 1 : 0) << c.what;
    // No folder is left either, because installation begins only after the signature has been
    // verified.
    EXPECT_TRUE(list_dir(temp_.path()).empty()) << c.what << ": something was written";
    EXPECT_TRUE(observed_.events.empty()) << c.what;
  }
}

}  // namespace
