// The update check against a local HTTPS server (tests/fixtures/updater/
// https_server.py with the test authority of tests/fixtures/tls), the updater
// made from an application handle, and the installer launcher.
#include "src/app_update.h"
#include "unit/support/temp_dir.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/config_record.h"
#include "host/services/services.h"
#include "unit/app/desktop_test_support.h"
#include "unit/host_updater/updater_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

// Used as the route key, as the end of the endpoint URL and as the expected entry in the server's
// request log, so the three stay equal only while they share this constant.
constexpr const char* kManifestPath = "/pc/quibex/latest.json";
// Has to equal the name that desktop_test::context puts in the package info: it is expected back
// as the dialog title, as the updater's app_name and as the start of the installer's folder and
// file names.
constexpr const char* kAppName = "岚岫游戏盒子";
// Fixtures are found from the source folder that the build passes in, so the tests do not depend
// on the working directory.
const fs::path kSource = GAMEBOX_SOURCE_DIR;

// ---- small helpers ----

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, with no error, so a caller that cares
  // has to check that it exists first, as wait_for_file does.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces any earlier content. A failed open leaves the stream in a failed state, so the one
// check after the write covers that case too.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Quotes a path for the shell. Nothing is special between single quotes, so only a quote itself
// needs care: it closes the string, adds an escaped quote and opens the string again, which turns
// a'b into 'a'\''b'.
std::string sh(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Input comes from /dev/null, so a tool that asks for something reads end of file instead of
// hanging the suite. A status other than zero throws with the command in the message, because its
// own output is dropped.
void must_run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
    throw std::runtime_error("a test set-up command failed: " + command);
}

std::string base64(std::string_view data) {
  // The length that sodium reports includes the terminating NUL, so that byte is cut off again
  // below: 3 input bytes give a length of 5, of which 4 characters remain.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Takes the base folder first, the reverse of the shared helper that it forwards to.
fs::path make_temp_dir(const fs::path& base, const std::string& prefix) {
  return testing_support::make_temp_dir(prefix, base);
}

// Sorted because the directory iterator promises no order. Subfolders are named but not entered,
// and a missing folder throws.
std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits (generously) until `path` exists; its content then, or nullopt.
std::optional<std::string> wait_for_file(const fs::path& path, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Existence is taken as proof of complete content. A writer therefore has to fill another file
  // and rename it to this path, as recording_package does with its ".partial" file; writing here
  // directly could hand back half a file.
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return read_file(path);
}

// A package that the kernel does not run itself: "MZ" then a shell script
// that writes its arguments, one a line, to `marker`.
std::string recording_package(const fs::path& marker) {
  // The kernel refuses the file because it has neither a known binary header nor a "#!" line. A
  // shell that is given it fails to find a command named MZ, goes on to the next line and records
  // the arguments. The rename at the end makes the marker appear with all its lines at once.
  const fs::path partial = marker.string() + ".partial";
  return "MZ\nprintf '%s\\n' \"$@\" > " + sh(partial) + " && mv " + sh(partial) + " " + sh(marker) + "\n";
}

// ---- the application under test ----

// An application with the services that the update check uses, the product's
// package info and an "updater" block for `endpoint`. One runtime worker.
struct UpdateApp : testing_support::FakeApp {
  UpdateApp(const json& updater_block, std::string_view ca_bundle, std::vector<std::string> args,
            std::map<std::string, std::string> headers = {})
      : FakeApp(make_context(updater_block, ca_bundle), 1) {
    // The headers given to the service are expected back in the updater's configuration and in the
    // check request; see TheUpdaterCarriesTheApplicationsValues.
    core->plugins.push_back(std::make_unique<host::services::Updater>(std::move(headers)));
    core->plugins.push_back(std::make_unique<host::services::Dialog>());
    core->process_args = std::move(args);
  }
  // With one worker, tasks run in the order they were spawned, so this last one finishes after the
  // others. Serving the loop until then lets them end before the base class is torn down. The flag
  // is shared, so the task can still set it if run_until gives up first.
  ~UpdateApp() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    handle().spawn_task([done] { done->store(true); });
    backend.run_until([&] { return done->load(); });
  }

  static host::AppContext make_context(const json& updater_block, std::string_view ca_bundle) {
    host::AppContext c = desktop_test::context(true, "1.0.6");  // the releases below are around it
    // A null block leaves the updater's entry out of the configuration altogether, which is how
    // the "no updater block" case gets its error.
    if (!updater_block.is_null()) c.config.plugins.emplace("updater", updater_block);
    c.updater_ca_bundle = ca_bundle;
    return c;
  }

  // Runs check_update as a runtime task, as the start-up and tray tasks do,
  // while this thread serves as the event loop.
  host::Status check(bool silent) {
    // Shared with the task, so that the promise still exists for a late result when this function
    // has already given up.
    auto promise = std::make_shared<std::promise<host::Status>>();
    auto future = promise->get_future();
    handle().spawn_task([h = handle(), silent, promise] { promise->set_value(gamebox::check_update(h, silent)); });
    // A zero wait only polls the future. Blocking on it here would stop this thread from serving
    // as the event loop while the check runs.
    const bool finished = backend.run_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60));
    // Returns an error instead of going on to get(), which would block without a limit.
    if (!finished) return host::Error("check_update did not finish");
    return future.get();
  }
};

// ---- the fixture: one HTTPS server for the suite ----

class UpdateCheck : public testing::Test {
 protected:
  // Signing and starting the server are done once for the suite. The order matters: the folder
  // comes first because everything else is written into it, and the package has to be final before
  // it is signed.
  static void SetUpTestSuite() {
    // Made while TMPDIR still has its old value, since temp_directory_path reads that variable.
    dir_ = new fs::path(make_temp_dir(fs::temp_directory_path(), "app-update-test-"));
    const fs::path d = *dir_;
    // The installer hand-off makes its folders in the system's temporary
    // folder; here that is a folder the tests can look into.
    const char* old_tmp = std::getenv("TMPDIR");
    // The optional tells an unset variable from an empty one, so that the end of the suite can
    // choose between unsetenv and setenv. The value is copied because the setenv below may
    // invalidate the pointer from getenv.
    old_tmpdir_ = new std::optional<std::string>(old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt);
    fs::create_directory(d / "tmp");
    setenv("TMPDIR", (d / "tmp").c_str(), 1);

    ca_ = new std::string(read_file(kSource / "tests/fixtures/tls/ca.pem"));
    // Line ends after the key are trimmed below, because the key goes into the updater settings
    // and is later compared with the parsed setting as a whole string.
    pubkey_ = new std::string(read_file(kSource / "tests/fixtures/minisign/test.pub.b64"));
    while (!pubkey_->empty() && (pubkey_->back() == '\n' || pubkey_->back() == '\r')) pubkey_->pop_back();

    // The package, signed with the test key (copied: minisign wants to own
    // the file it reads) and with a key of its own making.
    marker_ = new fs::path(d / "installer-ran");
    // Both signatures cover exactly these bytes and the server sends this same file, so it must
    // not be written again after this point. The marker's path is part of the script.
    write_file(d / "pkg.exe", recording_package(*marker_));
    fs::copy_file(kSource / "tests/fixtures/minisign/test.key", d / "test.key");
    must_run("minisign -S -s " + sh(d / "test.key") + " -m " + sh(d / "pkg.exe") + " -x " + sh(d / "pkg.exe.minisig"));
    // The manifest carries the whole signature file in base64, its comment lines included, not
    // just the signature line.
    signature_ = new std::string(base64(read_file(d / "pkg.exe.minisig")));
    // The -W option makes a key without a password, so the signing step that follows has nothing
    // to ask for.
    must_run("minisign -G -W -f -p " + sh(d / "other.pub") + " -s " + sh(d / "other.key"));
    // A valid signature of the same package by a key that does not belong to pubkey_. It makes the
    // test fail on the key alone, not on changed content.
    must_run("minisign -S -s " + sh(d / "other.key") + " -m " + sh(d / "pkg.exe") + " -x " + sh(d / "other.minisig"));
    other_signature_ = new std::string(base64(read_file(d / "other.minisig")));

    server_ = new updater_test::TestHttpsServer();
    server_->start(d, kSource / "tests/fixtures/tls/server.pem", kSource / "tests/fixtures/tls/server.key");
  }

  // The server goes first because it was started on this folder, and dir_ goes last because
  // remove_all still needs it. The error code keeps a folder that cannot be removed from throwing
  // out of the tear-down.
  static void TearDownTestSuite() {
    delete server_;
    if (*old_tmpdir_) setenv("TMPDIR", (*old_tmpdir_)->c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete old_tmpdir_;
    delete marker_;
    delete other_signature_;
    delete signature_;
    delete pubkey_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a server that did not come up
    // is reported as such and not as a failed update check.
    ASSERT_GT(server_->port(), 0) << "the test server did not start";
    server_->clear_log();
    std::error_code ec;
    fs::remove(*marker_, ec);
    // Empties the folder but keeps it, since TMPDIR points to it. Tests that expect an empty
    // listing or exactly one new folder rely on this.
    for (const auto& e : fs::directory_iterator(*dir_ / "tmp")) fs::remove_all(e.path(), ec);
  }

  static std::string url(const std::string& path) { return server_->url(path); }
  static void set_routes(const json& routes) { server_->set_routes(routes); }

  // The flat form of the manifest, with the address and signature at the top level. Cases about
  // platforms build the form with a "platforms" object themselves.
  static json manifest(const std::string& version, const std::string& signature) {
    return json{{"version", version}, {"url", url("/pkg.exe")}, {"signature", signature}};
  }
  // The JSON is dumped to text because the route's body is sent as a string.
  static json ok(const json& body) { return json{{"status", 200}, {"body", body.dump()}}; }
  static json package_route() { return json{{"status", 200}, {"body_file", (*dir_ / "pkg.exe").string()}}; }

  // The requests that the server saw: path and headers.
  static std::vector<updater_test::SeenRequest> seen() { return server_->seen(); }
  static std::vector<std::string> seen_paths() { return server_->seen_paths(); }

  // Built by the application's own updater_settings, so the tests run on a block of the shape that
  // it produces, with the test endpoint and key filled in.
  static json block_for(const std::string& endpoint) { return gamebox::config::updater_settings(endpoint, *pubkey_); }

  // Returns the new object directly, so C++17 constructs it in the caller's variable without a
  // copy or move, and the draining destructor runs once.
  static UpdateApp app(std::vector<std::string> args = {"/opt/gamebox/quibex_web_app"}) {
    return UpdateApp(block_for(url(kManifestPath)), *ca_, std::move(args));
  }

  // Held by pointer so that creation and destruction happen in the suite's hooks rather than at
  // program start and exit. They are null until SetUpTestSuite has run.
  static fs::path* dir_;
  static std::optional<std::string>* old_tmpdir_;
  static std::string* ca_;
  static std::string* pubkey_;
  static fs::path* marker_;
  static std::string* signature_;
  static std::string* other_signature_;
  static updater_test::TestHttpsServer* server_;
};
fs::path* UpdateCheck::dir_ = nullptr;
std::optional<std::string>* UpdateCheck::old_tmpdir_ = nullptr;
std::string* UpdateCheck::ca_ = nullptr;
std::string* UpdateCheck::pubkey_ = nullptr;
fs::path* UpdateCheck::marker_ = nullptr;
std::string* UpdateCheck::signature_ = nullptr;
std::string* UpdateCheck::other_signature_ = nullptr;
updater_test::TestHttpsServer* UpdateCheck::server_ = nullptr;

// ---- no update ----

TEST_F(UpdateCheck, UpToDateIsToldOnlyWhenNotSilent) {
  // Four different ways to have no update. The 1.0.5 release lists only a Linux build, so the
  // version has to be compared before the platform is looked up; with a newer version the same gap
  // is an error, as the failure cases show. 1.0.6-beta.1 counts as older than 1.0.6 because a
  // pre-release sorts before its release.
  const struct {
    const char* what;
    json route;
  } answers[] = {
      {"no content", json{{"status", 204}}},
      {"the running version", ok(manifest("1.0.6", *signature_))},
      {"an older release without our platform",
       ok(json{{"version", "v1.0.5"},
               {"platforms", {{"linux-x86_64", {{"url", url("/pkg.exe")}, {"signature", *signature_}}}}}})},
      {"a pre-release of the running version", ok(manifest("1.0.6-beta.1", *signature_))},
  };
  for (const auto& a : answers) {
    for (const bool silent : {true, false}) {
      SCOPED_TRACE(std::string(a.what) + (silent ? ", silent" : ", not silent"));
      set_routes({{kManifestPath, a.route}, {"/pkg.exe", package_route()}});
      // SetUp clears the log once per test, while this loop runs several checks against the same
      // server.
      server_->clear_log();
      UpdateApp box = app();
      box.backend.dialog_answers = {0};
      const host::Status s = box.check(silent);
      ASSERT_TRUE(s.ok()) << s.error().message;

      const auto dialogs = box.backend.dialogs();
      if (silent) {
        EXPECT_TRUE(dialogs.empty());
      } else {
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, "当前已是最新版本");
        EXPECT_EQ(dialogs[0].title, std::optional<std::string>(kAppName));
        EXPECT_EQ(dialogs[0].kind, host::DialogKind::Info);
        EXPECT_EQ(dialogs[0].buttons.kind, host::DialogButtons::Kind::Ok);
        EXPECT_TRUE(dialogs[0].buttons.labels.empty());
      }
      // The package route is served as well, so a download that should not happen would succeed
      // and show up here.
      EXPECT_THAT(seen_paths(), ElementsAre(kManifestPath));
      EXPECT_FALSE(box.backend.exit_code.has_value());
    }
  }
}

// ---- the offer ----

TEST_F(UpdateCheck, ADeclinedOfferDownloadsNothing) {
  // The leading "v" must not matter: v1.0.7 has to be read as newer than the running 1.0.6.
  set_routes({{kManifestPath, ok(manifest("v1.0.7", *signature_))}, {"/pkg.exe", package_route()}});
  const struct {
    const char* what;
    // The position of the chosen button, counted from 0, or -1 when no button was chosen. Both
    // values here must be treated as a refusal.
    int answer;
  } answers[] = {{"the second button", 1}, {"dismissed (Esc, close box, not shown)", -1}};
  for (const auto& a : answers) {
    for (const bool silent : {true, false}) {
      SCOPED_TRACE(std::string(a.what) + (silent ? ", silent" : ", not silent"));
      server_->clear_log();
      UpdateApp box = app();
      box.backend.dialog_answers = {a.answer};
      const host::Status s = box.check(silent);
      // Declining is a normal outcome and returns success, not an error.
      ASSERT_TRUE(s.ok()) << s.error().message;

      const auto dialogs = box.backend.dialogs();
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].text, "发现新的版本，是否更新？");
      EXPECT_EQ(dialogs[0].title, std::optional<std::string>(kAppName));
      EXPECT_EQ(dialogs[0].kind, host::DialogKind::Info);
      EXPECT_EQ(dialogs[0].buttons.kind, host::DialogButtons::Kind::OkCancelCustom);
      // The order ties the labels to the scripted answers: 0 accepts the update and 1 declines it.
      EXPECT_THAT(dialogs[0].buttons.labels, ElementsAre("立即更新", "暂不更新"));

      EXPECT_THAT(seen_paths(), ElementsAre(kManifestPath)) << "nothing is downloaded";
      EXPECT_TRUE(list_dir(*dir_ / "tmp").empty());
      EXPECT_FALSE(fs::exists(*marker_));
      EXPECT_THAT(box.backend.log(), ElementsAre("dialog 发现新的版本，是否更新？")) << "no window was touched";
    }
  }
}

// An accepted offer ends the process after starting the installer; run in a
// child process so that the end can be observed.
TEST_F(UpdateCheck, AnAcceptedOfferStartsTheInstallerAndEndsTheProcessWithZero) {
  // The fast style forks without starting the test binary again, so the child shares this suite's
  // server, folder and marker path. The threadsafe style would run the suite's set-up anew in the
  // child, and the checks after the exit would look in the wrong folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  set_routes({{kManifestPath, ok(manifest("1.0.7", *signature_))}, {"/pkg.exe", package_route()}});

  EXPECT_EXIT(
      {
        UpdateApp box = app({"/opt/gamebox/quibex_web_app", "--flag", "two words"});
        box.backend.dialog_answers = {0};
        std::thread([h = box.handle()] {
          // Runs beside the loop that the child's main thread serves. An accepted update ends the
          // process inside this call, so coming back at all is a failure, whatever the status
          // says.
          const host::Status s = gamebox::check_update(h, true);
          std::fprintf(stderr, "check_update came back: %s\n", s.ok() ? "success" : s.error().message.c_str());
          // Codes 3 and 4 tell a check that returned from a loop that ran out of time. _Exit skips
          // destructors and exit handlers, so the child cannot tear down the server and folder
          // that the parent still uses.
          std::_Exit(3);
        }).detach();
        // Serve as the event loop for the hand-off's window work.
        box.backend.run_until([] { return false; }, std::chrono::seconds(60));
        std::fprintf(stderr, "the hand-off did not end the process\n");
        std::_Exit(4);
      },
      testing::ExitedWithCode(0), "");

  // The installer runs on its own; give it time to write its marker.
  const auto arguments = wait_for_file(*marker_);
  ASSERT_TRUE(arguments.has_value()) << "the installer did not run";
  // The process's own arguments follow /ARGS without the program path. "two words" takes one line,
  // which shows that it arrived as a single argument.
  EXPECT_EQ(*arguments, "/P\n/R\n/UPDATE\n/ARGS\n--flag\ntwo words\n");
  // The child's requests can be read here because both processes use the one server of the suite.
  EXPECT_THAT(seen_paths(), ElementsAre(kManifestPath, "/pkg.exe"));

  // The package was written under the temporary folder and made executable.
  const auto dirs = list_dir(*dir_ / "tmp");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_THAT(dirs[0], testing::StartsWith(std::string(kAppName) + "-1.0.7-updater-"));
  const fs::path installer = *dir_ / "tmp" / dirs[0] / (std::string(kAppName) + "-1.0.7-installer.exe");
  ASSERT_TRUE(fs::exists(installer));
  // Compared with the signed original, so the downloaded copy must match it byte for byte.
  EXPECT_EQ(read_file(installer), read_file(*dir_ / "pkg.exe"));
  EXPECT_NE(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// ---- failures: returned, never shown ----

TEST_F(UpdateCheck, FailuresAreReturnedAndNothingIsShown) {
  // The requests and dialogs columns show how far each case gets. The first three fail before any
  // request reaches the server, the next two after the manifest, and the last two after an
  // accepted offer and a request for the package.
  const struct {
    const char* what;
    json block;
    // A path without a route is answered with 404. "download refused" relies on that: its manifest
    // points to /pkg.exe, which is left out of the routes.
    json routes;
    std::vector<int> answers;  // of the dialogs, in order
    std::string error;
    std::vector<std::string> requests;
    std::size_t dialogs;
  } cases[] = {
      {"server down", block_for("https://127.0.0.1:" + std::to_string(updater_test::closed_port()) + kManifestPath),
       json::object(), {}, "error sending request for url (https://127.0.0.1:", {}, 0},
      {"no endpoint", json{{"endpoints", json::array()}, {"pubkey", *pubkey_}}, json::object(), {},
       "Updater does not have any endpoints set.", {}, 0},
      {"no updater block", json(), json::object(), {}, "invalid type: expected the updater settings to be an object",
       {}, 0},
      {"no manifest", block_for(url(kManifestPath)), json::object(), {},
       "Could not fetch a valid release JSON from the remote", {kManifestPath}, 0},
      {"our platform missing", block_for(url(kManifestPath)),
       json{{kManifestPath, ok(json{{"version", "1.0.7"}, {"platforms", json::object()}})}}, {},
       "the platform `windows-x86_64` was not found on the response `platforms` object", {kManifestPath}, 0},
      {"download refused", block_for(url(kManifestPath)),
       json{{kManifestPath, ok(manifest("1.0.7", *signature_))}}, {0},
       "Download request failed with status: 404 Not Found", {kManifestPath, "/pkg.exe"}, 1},
      {"signed with another key", block_for(url(kManifestPath)),
       json{{kManifestPath, ok(manifest("1.0.7", *other_signature_))}, {"/pkg.exe", package_route()}}, {0},
       "The signature was created with a different key than the one provided", {kManifestPath, "/pkg.exe"}, 1},
  };
  for (const auto& c : cases) {
    for (const bool silent : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (silent ? ", silent" : ", not silent"));
      set_routes(c.routes);
      server_->clear_log();
      // Constructed directly because app() always uses the valid block for the suite's server.
      UpdateApp box(c.block, *ca_, {"/opt/gamebox/quibex_web_app"});
      box.backend.dialog_answers.assign(c.answers.begin(), c.answers.end());
      const host::Status s = box.check(silent);
      ASSERT_FALSE(s.ok());
      // Only a part of the message is compared, since some texts go on with values that vary, such
      // as the port of the closed address.
      EXPECT_THAT(s.error().message, HasSubstr(c.error));
      EXPECT_EQ(box.backend.dialogs().size(), c.dialogs) << "only the offer may have been shown";
      EXPECT_EQ(seen_paths(), c.requests);
      // In the case of the other key the package has already been requested by now, so this also
      // shows that a package with the wrong signature leaves no file behind.
      EXPECT_TRUE(list_dir(*dir_ / "tmp").empty()) << "nothing is written";
      EXPECT_FALSE(fs::exists(*marker_));
      EXPECT_FALSE(box.backend.exit_code.has_value());
      // The offer itself is logged as a "dialog" line; any other entry would be some further
      // operation on the backend.
      for (const auto& line : box.backend.log()) EXPECT_THAT(line, testing::StartsWith("dialog ")) << "no window touched";
    }
  }
}

// ---- get_updater ----

TEST_F(UpdateCheck, TheUpdaterCarriesTheApplicationsValues) {
  UpdateApp box(block_for(url(kManifestPath)), *ca_, {"/opt/gamebox/quibex_web_app", "-x"},
                {{"X-Box", "1"}});
  auto updater = gamebox::get_updater(box.handle());
  ASSERT_TRUE(updater.ok()) << updater.error().message;
  const auto& cfg = updater->config();
  EXPECT_EQ(cfg.inputs.current_version.to_string(), "1.0.6");
  EXPECT_EQ(cfg.inputs.app_name, kAppName);
  EXPECT_THAT(cfg.inputs.args, ElementsAre("/opt/gamebox/quibex_web_app", "-x"));
  EXPECT_THAT(cfg.inputs.headers, ElementsAre(std::pair<std::string, std::string>("X-Box", "1")));
  // Compares addresses, not text: the updater has to refer to the context's own bytes, and a copy
  // with equal content would fail.
  EXPECT_EQ(cfg.inputs.ca_bundle.data(), box.handle().context().updater_ca_bundle.data()) << "the compiled-in roots";
  EXPECT_EQ(cfg.inputs.ca_bundle.size(), ca_->size());
  // The test runs on Linux, as its use of /proc shows, yet the key is the Windows one. Manifests
  // in these tests are therefore looked up for windows-x86_64.
  EXPECT_EQ(cfg.platform_key(), "windows-x86_64");
  ASSERT_EQ(cfg.settings.endpoints.size(), 1u);
  EXPECT_EQ(cfg.settings.endpoints[0].href(), url(kManifestPath));
  EXPECT_EQ(cfg.settings.pubkey, *pubkey_);
  EXPECT_EQ(cfg.settings.install_mode, host::updater::InstallMode::Passive);
  // The folder of the running executable, which here is the test binary.
  EXPECT_EQ(cfg.extract_path, fs::read_symlink("/proc/self/exe").parent_path());

  // The before-exit hook is the host's prepare_for_exit, carried out on the loop.
  std::thread worker([hook = cfg.inputs.before_exit] { hook(); });
  // The hook is called on another thread while this one serves the loop, and the log entry is the
  // sign that the loop has carried it out.
  EXPECT_TRUE(box.backend.run_until([&] {
    const auto log = box.backend.log();
    return std::find(log.begin(), log.end(), "prepare_for_exit") != log.end();
  }));
  // Joined only after the loop has done its part; joining earlier would block the thread that has
  // to carry out the hook's work.
  worker.join();

  // The service's headers go out with the check.
  set_routes({{kManifestPath, json{{"status", 204}}}});
  server_->clear_log();
  ASSERT_TRUE(updater->check().ok());
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  // Collects every value under the name, so a header that is sent twice fails the test as well.
  std::vector<std::string> box_headers;
  for (const auto& [name, value] : requests[0].headers)
    if (name == "X-Box") box_headers.push_back(value);
  EXPECT_THAT(box_headers, ElementsAre("1"));
}

// Uses the plain FakeApp, to which no updater service is added. Stderr is captured before the call
// because the panic's text is checked there.
TEST(GetUpdater, WithoutTheServiceEndsTheTask) {
  testing_support::FakeApp box(desktop_test::context());
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)gamebox::get_updater(box.handle()), host::Panic);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("the updater service is not registered"));
}

// ---- the installer launcher ----

class Launcher : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(fs::temp_directory_path(), "launcher-test-"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(Launcher, StartsAFileTheKernelCannotRunThroughTheShell) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    // One line per argument, so the empty third argument gives an empty last line. Without
    // arguments printf still applies its format once, which leaves a single line end.
    std::string expected;
  } cases[] = {
      {"installer arguments", {"/P", "/R", "/UPDATE", "/ARGS"}, "/P\n/R\n/UPDATE\n/ARGS\n"},
      {"an argument with spaces and quotes", {"/ARGS", "\"a b\"", ""}, "/ARGS\n\"a b\"\n\n"},
      {"no arguments", {}, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path marker = dir_ / "marker";
    std::error_code ec;
    // A marker left from the case before would satisfy wait_for_file at once, with the old
    // arguments.
    fs::remove(marker, ec);
    const fs::path program = dir_ / "installer.exe";
    // Starts from a new file, so a shell that still has the previous script open keeps reading the
    // old one.
    fs::remove(program, ec);
    write_file(program, recording_package(marker));
    // Leaves out the execute permission, so the check at the end proves that start_installer added
    // it.
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);

    const host::Status s = host::updater::start_installer(program.string(), c.args);
    ASSERT_TRUE(s.ok()) << s.error().message;
    const auto written = wait_for_file(marker);
    ASSERT_TRUE(written.has_value()) << "the installer did not run";
    EXPECT_EQ(*written, c.expected);
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

// The script waits for a "go" file that is written only after start_installer has returned. A
// report that says "released" therefore shows that the launcher did not wait for the installer to
// end.
TEST_F(Launcher, TheInstallerRunsDetachedWithOnlyTheStandardDescriptors) {
  // A descriptor that a plain fork and exec would hand on (at a number far
  // from the ones the shell takes for itself).
  const int open_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open_fd, 0);
  const int high_fd = 200;
  // The copy made by dup2 does not carry the close-on-exec flag, so it stays open across an exec
  // unless the launcher closes it.
  ASSERT_EQ(::dup2(open_fd, high_fd), high_fd);

  const fs::path go = dir_ / "go";
  const fs::path report = dir_ / "report";
  const fs::path program = dir_ / "setup.exe";
  // The wait is bounded at 600 rounds of 0.1 s, about 60 s, so a script that is never released
  // still ends and says so. The descriptors are looked up under the shell's own process id, and
  // the report is renamed into place when complete.
  write_file(program, "MZ\n"
                      "i=0; while [ ! -e " + sh(go) + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                      "{ [ -e " + sh(go) + " ] && echo released || echo 'never released';\n"
                      "  echo \"parent $PPID\";\n"
                      "  for fd in 0 1 2 " + std::to_string(high_fd) + "; do\n"
                      "    [ -e /proc/$$/fd/$fd ] && echo \"fd $fd open\" || echo \"fd $fd closed\"; done;\n"
                      "} > " + sh(dir_ / "report.partial") + " && mv " + sh(dir_ / "report.partial") + " " +
                      sh(report) + "\n");

  // The descriptors have to be open during this call to be inheritable. They are closed before the
  // status is checked, so a failed assertion does not leave them open for later tests.
  const host::Status s = host::updater::start_installer(program.string(), {});
  ::close(high_fd);
  ::close(open_fd);
  ASSERT_TRUE(s.ok()) << s.error().message;
  // The launcher came back while the installer still waits for "go".
  write_file(go, "");
  // Longer than the script's own limit of about 60 s, so a missed release arrives as "never
  // released" and not as a missing report.
  const auto written = wait_for_file(report, std::chrono::seconds(90));
  ASSERT_TRUE(written.has_value()) << "the installer did not run";
  std::vector<std::string> lines;
  std::istringstream in(*written);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line for the release, one for the parent and four for the descriptors 0, 1, 2 and 200.
  ASSERT_EQ(lines.size(), 6u) << *written;
  EXPECT_EQ(lines[0], "released");
  ASSERT_THAT(lines[1], testing::StartsWith("parent "));
  EXPECT_NE(lines[1], "parent " + std::to_string(::getpid())) << "the installer is not this process's child";
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.end()),
              ElementsAre("fd 0 open", "fd 1 open", "fd 2 open", "fd " + std::to_string(high_fd) + " closed"));
}

TEST_F(Launcher, ReportsAProgramThatCannotStart) {
  // The start is detached, yet its failure has to come back in the returned status. The first two
  // texts are the system's messages for ENOENT and EACCES, the latter being what exec gives for a
  // folder; the empty name gets a message of the launcher's own.
  const struct {
    const char* what;
    std::string program;
    std::string error;
  } cases[] = {
      {"missing file", (dir_ / "missing.exe").string(), "No such file or directory"},
      {"a folder", dir_.string(), "Permission denied"},
      {"no program", "", "no program given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const host::Status s = host::updater::start_installer(c.program, {"/P"});
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().message, HasSubstr(c.error));
  }
}

}  // namespace
