/*
 * Tests the guard that lets one copy of the program run and passes later launches to it, from the
 * message bytes up to real second processes. The first tests cover the payload, its UTF-8 repair
 * and the choice of folder. The guard tests start a first copy with a fake event loop in this
 * process and talk to its socket from threads or child processes. Launches reach the handler only
 * while the test's own thread runs that loop, and they collect in one global record guarded by a
 * mutex.
 */
#include "host/services/single_instance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "host/services/services.h"
#include "unit/support/fake_backend.h"
#include "unit/support/temp_dir.h"

// The program has to declare this itself; Child copies it to build the environment of the second
// process.
extern char** environ;

namespace {

namespace si = host::services::single_instance;
using host::UniqueFd;
using host::services::SingleInstance;
using Launch = si::Launch;

// The replacement character U+FFFD in UTF-8, three bytes long.
const std::string kFFFD = "\xEF\xBF\xBD";

// ---- payload ----

struct EncodeCase {
  std::string cwd;
  std::vector<std::string> args;
  std::string expected;
};

class EncodePayloadTest : public ::testing::TestWithParam<EncodeCase> {};

// The bar after the directory is written even without arguments ("/d|" and a NUL), and bars inside
// an argument are not escaped, so "a|b" looks like two arguments on the wire.
TEST_P(EncodePayloadTest, IsCwdBarArgumentsJoinedByBarAndNul) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(si::encode_payload(c.cwd, c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodePayloadTest,
    ::testing::Values(EncodeCase{"/home/p", {"/opt/app/quibex_web_app"}, std::string("/home/p|/opt/app/quibex_web_app") + '\0'},
                      EncodeCase{"/home/p", {"app", "--x", "y z"}, std::string("/home/p|app|--x|y z") + '\0'},
                      EncodeCase{"", {"app"}, std::string("|app") + '\0'},
                      EncodeCase{"/d", {}, std::string("/d|") + '\0'},
                      EncodeCase{"/游戏", {"a|b"}, std::string("/\xE6\xB8\xB8\xE6\x88\x8F|a|b") + '\0'}));

// The count covers the closing NUL: "/w|p|q" has six characters, so the count is 7. The larger
// sizes below have different values in their bytes, so a swapped or dropped byte would show.
TEST(EncodeMessage, HeaderIsMarkerAndCountLittleEndian) {
  const std::string payload = si::encode_payload("/w", {"p", "q"});
  const std::string message = si::encode_message(si::kMarker, payload);
  ASSERT_EQ(message.size(), 8 + payload.size());
  EXPECT_EQ(message.substr(0, 4), std::string("\x06\x06\x00\x00", 4));  // 1542
  EXPECT_EQ(message.substr(4, 4), std::string("\x07\x00\x00\x00", 4));
  EXPECT_EQ(message.substr(8), payload);
  const std::string big = si::encode_message(0x01020304, std::string(0x10203, 'x'));
  EXPECT_EQ(big.substr(0, 8), std::string("\x04\x03\x02\x01\x03\x02\x01\x00", 8));
}

struct DecodeCase {
  const char* what;
  // The rows with a NUL pass their length, since a plain literal would end there: 24 for
  // "/home/p|/opt/app|--flag" with its NUL.
  std::string payload;
  Launch expected;
};

class DecodePayloadTest : public ::testing::TestWithParam<DecodeCase> {};

// The text is cut at the first NUL and then split at every bar: the first piece is the directory,
// the others are the arguments. Empty pieces count, so "/c|a||b|" has four arguments: "a", "", "b"
// and "". Without a bar there are no arguments, while a lone bar means one empty argument.
TEST_P(DecodePayloadTest, SplitsTheTextUpToTheFirstNul) {
  const DecodeCase& c = GetParam();
  Launch got = si::decode_payload(c.payload);
  EXPECT_EQ(got.cwd, c.expected.cwd) << c.what;
  EXPECT_EQ(got.args, c.expected.args) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodePayloadTest,
    ::testing::Values(
        DecodeCase{"ordinary", std::string("/home/p|/opt/app|--flag\0", 24), {"/home/p", {"/opt/app", "--flag"}}},
        DecodeCase{"no NUL within the count", "/w|prog|x", {"/w", {"prog", "x"}}},
        DecodeCase{"bytes after the NUL are ignored", std::string("/w|prog\0|more|args", 18), {"/w", {"prog"}}},
        DecodeCase{"no bar: all working directory", std::string("/only/dir\0", 10), {"/only/dir", {}}},
        DecodeCase{"empty working directory", std::string("|prog\0", 6), {"", {"prog"}}},
        DecodeCase{"an argument that held a bar", si::encode_payload("/c", {"prog", "x|y"}), {"/c", {"prog", "x", "y"}}},
        DecodeCase{"empty arguments", std::string("/c|a||b|\0", 9), {"/c", {"a", "", "b", ""}}},
        DecodeCase{"only a bar", "|", {"", {""}}},
        DecodeCase{"empty payload", "", {"", {}}},
        DecodeCase{"only a NUL", std::string("\0", 1), {"", {}}},
        DecodeCase{"invalid UTF-8 is replaced", std::string("/d\xFF|a\xC3|\xE6\x97\0", 10),
                   {"/d" + kFFFD, {"a" + kFFFD, kFFFD}}},
        DecodeCase{"valid UTF-8 is kept", "/游戏|岚岫 游戏盒子", {"/游戏", {"岚岫 游戏盒子"}}}));

// An empty list is not among these, because it would not come back the same: "/some dir/ü|"
// decodes to one empty argument.
TEST(Payload, RoundTripsArgumentsWithoutBars) {
  const std::vector<std::vector<std::string>> lists = {
      {"/usr/bin/quibex_web_app"}, {"a", "", "c d", "ü", "--x=1"}, {"", ""}};
  for (const auto& args : lists) {
    Launch got = si::decode_payload(si::encode_payload("/some dir/ü", args));
    EXPECT_EQ(got.cwd, "/some dir/ü");
    EXPECT_EQ(got.args, args);
  }
}

struct Utf8Case {
  std::string in;
  std::string out;
};

class Utf8LossyTest : public ::testing::TestWithParam<Utf8Case> {};

// Bytes that begin a valid character but are cut short share one replacement, so E6 97 gives one.
// A byte that cannot begin or continue a character gets its own: C0 80 gives two, and the
// surrogate ED A0 80 three.
TEST_P(Utf8LossyTest, ReplacesEachMaximalInvalidSubpart) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(si::utf8_lossy(c.in), c.out);
  // Text is valid exactly when the repair leaves it unchanged, which ties the two functions to
  // each other.
  EXPECT_EQ(si::valid_utf8(c.in), c.in == c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8LossyTest,
    ::testing::Values(Utf8Case{"plain ascii", "plain ascii"}, Utf8Case{"ü游😀", "ü游😀"},
                      Utf8Case{"\x80", kFFFD}, Utf8Case{"\xC0\x80", kFFFD + kFFFD},          // overlong
                      Utf8Case{"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},                      // surrogate
                      Utf8Case{"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},          // above U+10FFFF
                      Utf8Case{"\xE6\x97", kFFFD},                                           // cut short
                      Utf8Case{"\xE6\x97" "A", kFFFD + "A"}, Utf8Case{"\xF0\x9F\x98", kFFFD},
                      Utf8Case{"a\xF0\x9F\x98\x80" "b\xFE", "a😀b" + kFFFD},
                      Utf8Case{std::string("\0", 1), std::string("\0", 1)}));

// Later tests build the paths from these suffixes themselves: "-sim" is the lock file and "-siw"
// the socket. Changing one here means changing it there.
TEST(Names, AreTheIdentifierWithTheirSuffixes) {
  si::Names n = si::names("com.quibex.www");
  EXPECT_EQ(n.lock, "com.quibex.www-sim");
  EXPECT_EQ(n.endpoint_class, "com.quibex.www-sic");
  EXPECT_EQ(n.endpoint, "com.quibex.www-siw");
}

TEST(RuntimeDirectory, IsAPrivateDirectoryOfThisUser) {
  auto dir = si::runtime_directory();
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  struct stat st {};
  // lstat does not follow links, so a link to a good folder would fail the check for a directory.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// XDG_RUNTIME_DIR for one test.
class ScopedRuntimeDir {
 public:
  // No value removes the variable, while an empty text sets it to empty; the two are separate
  // cases below. The environment belongs to the whole process, so no other thread should be using
  // it meanwhile.
  explicit ScopedRuntimeDir(const std::optional<std::string>& value) {
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    if (value)
      ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  // Puts back the former value, or removes the variable again if there was none.
  ~ScopedRuntimeDir() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> old_;
};

// The folder chosen when XDG_RUNTIME_DIR is not set; empty if there is none. The variable is
// restored before the caller goes on.
std::string fallback_directory() {
  ScopedRuntimeDir none(std::nullopt);
  auto dir = si::runtime_directory();
  return dir.ok() ? *dir : std::string();
}

// Only a real directory with an absolute path and no access for others is taken. A link is refused
// even though it points at the good folder. The refused values do not cause an error: each leads
// to the same fallback as an unset variable.
TEST(RuntimeDirectory, TakesTheSessionsDirectoryOnlyWhenItIsPrivate) {
  const std::string base = testing_support::make_temp_dir("gamebox-rt-test-", "/tmp").string();
  const std::string good = base + "/good", open_dir = base + "/open", link = base + "/link", file = base + "/file";
  ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  // chmod sets the mode exactly, whereas the umask could take bits away from the one given to
  // mkdir.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  // If open fails, close gets -1 and fails too, so one check covers both calls.
  ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const std::string fallback = fallback_directory();
  ASSERT_FALSE(fallback.empty());

  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {good, good},          {open_dir, fallback}, {link, fallback}, {file, fallback},
      {"relative", fallback}, {"", fallback},       {base + "/missing", fallback}, {std::nullopt, fallback},
  };
  for (const auto& [value, expected] : cases) {
    ScopedRuntimeDir scoped(value);
    auto dir = si::runtime_directory();
    ASSERT_TRUE(dir.ok()) << value.value_or("(unset)");
    EXPECT_EQ(*dir, expected) << value.value_or("(unset)");
  }
  std::filesystem::remove_all(base);
}

// The first argument is compared with the one GoogleTest kept from the command line, after
// checking that there is one to read.
TEST(CurrentLaunch, IsTheWorkingDirectoryAndTheCommandLine) {
  Launch launch = si::current_launch();
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(launch.cwd, cwd);
  ASSERT_FALSE(launch.args.empty());
  const auto argvs = ::testing::internal::GetArgvs();
  EXPECT_EQ(launch.args.front(), argvs.front());
}

// ---- the guard ----

struct Received {
  // Guards both lists. It is not recursive: a test that holds it must not run the loop, because
  // record_launch takes it on the same thread.
  std::mutex mu;
  std::vector<Launch> launches;
  std::vector<std::string> loop_checks;
};
// Global because the guard is given a plain function, which has nowhere else to store things. It
// is shared by all the tests, and FirstCopy empties it.
Received g_received;

// Also notes whether it was called on the loop's thread, since the guard must not call the handler
// from a thread of its own. The arguments come before the directory here but after it in Launch.
void record_launch(const host::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  std::lock_guard lock(g_received.mu);
  g_received.loop_checks.push_back(app.backend().is_loop_thread() ? "loop" : "other");
  g_received.launches.push_back(Launch{std::move(cwd), std::move(args)});
}

// Takes the lock itself, so it must not be called while the test holds it.
std::size_t received_count() {
  std::lock_guard lock(g_received.mu);
  return g_received.launches.size();
}

// Tests declare it before their FirstCopy: objects are destroyed in reverse order, so the guard
// has ended before its folder is removed.
class TempDir {
 public:
  TempDir() {
    // Under /tmp: socket paths must stay short.
    path_ = testing_support::make_temp_dir("gamebox-si-test-", "/tmp").string();
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The identifier decides the file names: "t.one" gives t.one-sim and t.one-siw.
host::AppContext context_with_identifier(const std::string& id) {
  host::AppContext c;
  c.config.identifier = id;
  return c;
}

// A first copy with its own fake event loop.
struct FirstCopy {
  // Declared before the guard, so it is still there when the guard is destroyed.
  testing_support::FakeApp app;
  SingleInstance guard;
  // Clears the record of the previous test before the guard starts, so nothing that arrives later
  // is lost. A failed start is recorded but does not stop the test; that is why the tests assert
  // armed() themselves.
  FirstCopy(const std::string& dir, const std::string& id)
      : app(context_with_identifier(id)), guard(&record_launch, dir) {
    {
      std::lock_guard lock(g_received.mu);
      g_received.launches.clear();
      g_received.loop_checks.clear();
    }
    EXPECT_TRUE(guard.start(app.handle()).ok());
  }
  // Some tests have already called on_exit by then, so it has to bear a second call.
  ~FirstCopy() { guard.on_exit(); }
};

// The address is zeroed and at most size - 1 bytes are copied, so the path stays terminated. A
// path that is too long is cut without an error and names another file, which is why these tests
// need a short folder.
sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// Returns a connected descriptor that the caller has to close, or -1.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = unix_address(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes as a peer would and returns the 4-byte answer, if any.
struct Peer {
  // Empty if the connection failed or closed before four bytes came. It is written by the thread,
  // so read it only after finished is true or the thread has been joined.
  std::optional<std::uint32_t> answer;
  std::atomic<bool> finished{false};
  std::thread thread;
  // Works in a thread of its own, because the test's thread has to run the loop before the guard
  // can answer a launch.
  Peer(const std::string& path, std::string bytes, bool close_write) {
    thread = std::thread([this, path, bytes, close_write] {
      int fd = connect_to(path);
      if (fd >= 0) {
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Closes only the sending side: the guard sees the end of a message that is too short, and
        // the answer can still be read.
        if (close_write) ::shutdown(fd, SHUT_WR);
        unsigned char r[4];
        std::size_t got = 0;
        // A stream may deliver the answer in pieces, so read until four bytes are there or the
        // other side closes.
        while (got < 4) {
          ssize_t n = ::recv(fd, r + got, 4 - got, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        // Little-endian. The top byte is widened to unsigned first, because shifting an int by 24
        // could reach its sign bit.
        if (got == 4) answer = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<std::uint32_t>(r[3]) << 24);
        ::close(fd);
      }
      // Set after a failed connection as well, so the waiting test ends and then sees an empty
      // answer.
      finished = true;
    });
  }
  // Destroying a std::thread that was not joined would end the program.
  ~Peer() {
    if (thread.joinable()) thread.join();
  }
};

// Follows the two files through the guard's life: while it is armed the socket exists and the lock
// is taken; after on_exit the socket file is gone, but the lock file stays and can be locked
// again.
TEST(SingleInstanceGuard, TheFirstCopyHoldsTheLockAndListens) {
  TempDir dir;
  const std::string lock_path = dir.path() + "/t.one-sim";
  const std::string socket_path = dir.path() + "/t.one-siw";
  {
    FirstCopy first(dir.path(), "t.one");
    ASSERT_TRUE(first.guard.armed());
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    int other = ::open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // An flock lock belongs to the open file and not to the process, so a second open within the
    // same process is refused like one from another copy.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    first.guard.on_exit();
    // After exit the socket is gone and the lock is free.
    EXPECT_NE(::lstat(socket_path.c_str(), &st), 0);
    // Opened without O_CREAT, so this also shows that the lock file itself was left in place.
    other = ::open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
}

TEST(SingleInstanceGuard, AStaleSocketIsReplaced) {
  TempDir dir;
  const std::string socket_path = dir.path() + "/t.stale-siw";
  {
    // A socket file left behind by a copy that was killed.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Closing a bound Unix socket leaves its file behind, and a later bind to that path fails
    // until the file is removed. Nobody holds the lock here, so the guard has to replace the file
    // and then serve on the new socket.
    const sockaddr_un addr = unix_address(socket_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  FirstCopy first(dir.path(), "t.stale");
  ASSERT_TRUE(first.guard.armed());
  Peer peer(socket_path, si::encode_message(si::kMarker, si::encode_payload("/x", {"p"})), false);
  ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); }));
  EXPECT_EQ(peer.answer, si::kReplyHandled);
  EXPECT_EQ(received_count(), 1u);
}

// What a peer sends and what must come of it. The answer and the delivery are separate: a message
// with another marker is answered as handled but never reaches the handler, so delivered is empty
// there.
struct PeerCase {
  const char* what;
  std::string bytes;
  bool close_write;
  std::optional<std::uint32_t> answer;
  std::optional<Launch> delivered;
};

class SingleInstancePeerTest : public ::testing::TestWithParam<PeerCase> {};

// Each row uses a new guard, then sends an ordinary launch after the row's own bytes to show that
// a bad peer does not stop the service.
TEST_P(SingleInstancePeerTest, AnswersEveryPeerAndHandsOnlyGoodMessagesToTheLoop) {
  const PeerCase& c = GetParam();
  TempDir dir;
  FirstCopy first(dir.path(), "t.peer");
  ASSERT_TRUE(first.guard.armed());
  const std::string socket_path = dir.path() + "/t.peer-siw";
  {
    Peer peer(socket_path, c.bytes, c.close_write);
    ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); })) << c.what;
    EXPECT_EQ(peer.answer, c.answer) << c.what;
  }
  // Gives a launch that was queued by mistake the chance to run before the record is checked for
  // being empty.
  first.app.backend.run_pending();
  {
    // Held only within this block: the next peer's launch is recorded on this same thread while
    // the loop runs, and would block on the mutex.
    std::lock_guard lock(g_received.mu);
    if (c.delivered) {
      ASSERT_EQ(g_received.launches.size(), 1u) << c.what;
      EXPECT_EQ(g_received.launches[0].cwd, c.delivered->cwd) << c.what;
      EXPECT_EQ(g_received.launches[0].args, c.delivered->args) << c.what;
      EXPECT_EQ(g_received.loop_checks, std::vector<std::string>{"loop"});
    } else {
      EXPECT_TRUE(g_received.launches.empty()) << c.what;
    }
  }
  // Whatever came before, the guard still serves the next launch.
  Peer next(socket_path, si::encode_message(si::kMarker, si::encode_payload("/next", {"n"})), false);
  ASSERT_TRUE(first.app.backend.run_until([&] { return next.finished.load(); })) << c.what;
  EXPECT_EQ(next.answer, si::kReplyHandled) << c.what;
  std::lock_guard lock(g_received.mu);
  ASSERT_FALSE(g_received.launches.empty());
  // The last entry, because the row's own launch may stand before it.
  EXPECT_EQ(g_received.launches.back().cwd, "/next");
}

// A header whose count need not match what follows. Each number is passed as a marker and its
// first four bytes are kept, so header(si::kMarker, 100) is 06 06 00 00 64 00 00 00.
std::string header(std::uint32_t marker, std::uint32_t count) { return si::encode_message(marker, "").substr(0, 4) + si::encode_message(count, "").substr(0, 4); }

// Rows with close_write end early on purpose: the guard gets fewer bytes than the header or the
// count promises, and answers with an error. A count of one above the limit is still a launch if
// the marker is right, but its directory and arguments are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleInstancePeerTest,
    ::testing::Values(
        PeerCase{"a launch", si::encode_message(si::kMarker, si::encode_payload("/w", {"prog", "a|b"})), false,
                 si::kReplyHandled, Launch{"/w", {"prog", "a", "b"}}},
        PeerCase{"a payload without NUL", si::encode_message(si::kMarker, "/w|p"), false, si::kReplyHandled,
                 Launch{"/w", {"p"}}},
        PeerCase{"an empty payload", si::encode_message(si::kMarker, ""), false, si::kReplyHandled, Launch{"", {}}},
        PeerCase{"invalid UTF-8", si::encode_message(si::kMarker, "\xFF|\xC3"), false, si::kReplyHandled,
                 Launch{kFFFD, {kFFFD}}},
        PeerCase{"another marker", si::encode_message(1543, si::encode_payload("/w", {"p"})), false,
                 si::kReplyHandled, std::nullopt},
        PeerCase{"a count above the limit: a launch without its arguments",
                 header(si::kMarker, si::kMaxPayload + 1) + "/w|p|q", false, si::kReplyHandled, Launch{"", {}}},
        PeerCase{"another marker with a count above the limit", header(1543, si::kMaxPayload + 1) + "xx", false,
                 si::kReplyHandled, std::nullopt},
        PeerCase{"a payload shorter than its count", header(si::kMarker, 100) + "/w|p", true, si::kReplyError,
                 std::nullopt},
        PeerCase{"half a header", std::string("\x06\x06\x00", 3), true, si::kReplyError, std::nullopt},
        PeerCase{"nothing at all", "", true, si::kReplyError, std::nullopt}));

TEST(SingleInstanceGuard, ALargePayloadWithinTheLimitArrives) {
  TempDir dir;
  FirstCopy first(dir.path(), "t.large");
  // The payload is 901005 bytes: 5 for "/big|", 900000 for the arguments, 999 bars between them
  // and the NUL. It must stay below kMaxPayload for this test to mean anything.
  std::vector<std::string> args(1000, std::string(900, 'a'));
  Peer peer(dir.path() + "/t.large-siw", si::encode_message(si::kMarker, si::encode_payload("/big", args)), false);
  ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); }));
  EXPECT_EQ(peer.answer, si::kReplyHandled);
  std::lock_guard lock(g_received.mu);
  ASSERT_EQ(g_received.launches.size(), 1u);
  EXPECT_EQ(g_received.launches[0].args, args);
}

TEST(SingleInstanceGuard, ALaunchLongerThanTheLimitStillArrivesWithoutItsArguments) {
  TempDir dir;
  FirstCopy first(dir.path(), "t.huge");
  // The whole message, as a second copy with a very long command line sends it.
  std::vector<std::string> args(12, std::string(100000, 'a'));
  const std::string payload = si::encode_payload("/big", args);
  // Twelve arguments of 100000 bytes make a payload of 1200017 bytes. If the limit is ever raised
  // above that, this stops the test instead of letting it check an ordinary launch.
  ASSERT_GT(payload.size(), si::kMaxPayload);
  Peer peer(dir.path() + "/t.huge-siw", si::encode_message(si::kMarker, payload), false);
  ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); }));
  EXPECT_EQ(peer.answer, si::kReplyHandled);
  std::lock_guard lock(g_received.mu);
  ASSERT_EQ(g_received.launches.size(), 1u);
  // The first copy still learns that somebody started the program, but gets neither the directory
  // nor a part of the arguments.
  EXPECT_EQ(g_received.launches[0], (Launch{"", {}}));
}

TEST(SingleInstanceGuard, ExitWhileALaunchWaitsForTheLoopAnswersAndStops) {
  TempDir dir;
  FirstCopy first(dir.path(), "t.exit");
  first.app.backend.run_pending();  // the loop runs once: the guard starts serving
  Peer peer(dir.path() + "/t.exit-siw", si::encode_message(si::kMarker, si::encode_payload("/w", {"p"})), false);
  // The loop never runs the launch: on_exit must still end the guard.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause gives the message time to reach the guard, where it then waits for a loop that does
  // not run. on_exit has to end that wait itself and send the peer an error.
  first.guard.on_exit();
  // There is no run_until here to wait for the peer, so the join is what makes its answer
  // readable.
  peer.thread.join();
  EXPECT_EQ(peer.answer, si::kReplyError);
  EXPECT_FALSE(first.guard.armed());
}

TEST(SingleInstanceGuard, UsesThePrivateRuntimeDirectoryByDefault) {
  auto dir = si::runtime_directory();
  ASSERT_TRUE(dir.ok());
  // The process id keeps test programs running at the same time from sharing a lock in this common
  // folder. The lock file is removed by hand at the end, because the guard leaves it there.
  const std::string id = "test.gamebox.si." + std::to_string(::getpid());
  const std::string socket_path = *dir + "/" + id + "-siw";
  {
    // An empty directory name makes the guard use runtime_directory.
    FirstCopy first("", id);
    ASSERT_TRUE(first.guard.armed());
    struct stat st {};
    EXPECT_EQ(::lstat(socket_path.c_str(), &st), 0);
  }
  struct stat st {};
  EXPECT_NE(::lstat(socket_path.c_str(), &st), 0);
  ::unlink((*dir + "/" + id + "-sim").c_str());
}

// Idle connections from the same user (a crowd of them, more than the guard
// reads at once) do not hold up a real launch: it is handed over at once, and
// each idle peer still gets its error answer once its read time is up.
TEST(SingleInstanceGuard, IdlePeersDoNotDelayARealLaunch) {
  for (int idle_count : {20, 100}) {
    TempDir dir;
    FirstCopy first(dir.path(), "t.idle");
    first.app.backend.run_pending();  // the guard starts serving
    const std::string socket_path = dir.path() + "/t.idle-siw";
    std::vector<int> idle;
    for (int i = 0; i < idle_count; ++i) {
      int fd = connect_to(socket_path);
      ASSERT_GE(fd, 0) << i;
      // Every second peer sends two of the eight header bytes and the others send nothing, so both
      // kinds of unfinished header are waiting.
      if (i % 2) (void)::send(fd, "\x06\x06", 2, MSG_NOSIGNAL);  // half a header, then nothing
      idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all of them accepted
    const auto start = std::chrono::steady_clock::now();
    Peer peer(socket_path, si::encode_message(si::kMarker, si::encode_payload("/real", {"p"})), false);
    ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); }, std::chrono::seconds(10)));
    const auto took = std::chrono::steady_clock::now() - start;
    // The idle peers are still connected at this point. A guard that waited for each of them in
    // turn would go past the second.
    EXPECT_LT(took, std::chrono::seconds(1)) << idle_count << " idle peers";
    EXPECT_EQ(peer.answer, si::kReplyHandled);
    {
      std::lock_guard lock(g_received.mu);
      ASSERT_EQ(g_received.launches.size(), 1u);
      EXPECT_EQ(g_received.launches[0].cwd, "/real");
    }
    // The read bound still holds: every idle peer is answered with an error
    // and closed.
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 10000), 1) << "an idle peer was kept open";
      // Filled with a value other than the expected zeros, so bytes that were never received
      // cannot pass for the error answer.
      unsigned char r[4] = {9, 9, 9, 9};
      ssize_t n = ::recv(fd, r, sizeof r, 0);
      EXPECT_EQ(n, 4);
      EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0) << "not the error answer";
      ::close(fd);
    }
  }
}

// Where the lock and the socket go when the usual places are missing and
// another user holds /tmp/gamebox-<uid>.
TEST(RuntimeDirectory, FallsBackToThePrivateCacheFolderWhenTmpIsTaken) {
  // Only root may give a folder to another user, so the test is skipped for everyone else.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const uid_t other = 65534;  // nobody
  TempDir base;
  const std::string taken = base.path() + "/gamebox-taken";
  ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
  ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
  const std::string link = base.path() + "/gamebox-link";
  ASSERT_EQ(::symlink(taken.c_str(), link.c_str()), 0);
  const std::string cache = base.path() + "/home/.cache";  // missing: it is made

  const struct {
    const char* what;
    std::string tmp;
    std::string expected;
  } cases[] = {
      {"another user's folder", taken, cache + "/gamebox"},
      {"a link", link, cache + "/gamebox"},
      {"free", base.path() + "/gamebox-free", base.path() + "/gamebox-free"},
  };
  // Only the home folder is made; .cache and the gamebox folder in it must be created by the call.
  // The second row then finds them and has to accept them as they are.
  ASSERT_EQ(::mkdir((base.path() + "/home").c_str(), 0755), 0);
  for (const auto& c : cases) {
    si::RuntimeRoots roots;
    // Does not exist, so the choice moves on to tmp, and from there to the cache if tmp cannot be
    // used.
    roots.run_user = base.path() + "/no-run-user";
    roots.tmp = c.tmp;
    roots.cache = cache;
    auto dir = si::runtime_directory(roots);
    ASSERT_TRUE(dir.ok()) << c.what << ": " << dir.error().message;
    EXPECT_EQ(*dir, c.expected) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::getuid()) << c.what;
    // The exact mode, not just the absence of access for others: the owner needs all three bits to
    // work in the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
  }
  // The other user's folder is left as it was.
  struct stat st {};
  // Shows that the refused folder was not simply taken over by changing its owner.
  ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);

  // The guard works there: a first copy listens and a launch reaches it.
  si::RuntimeRoots roots;
  roots.run_user = base.path() + "/no-run-user";
  roots.tmp = taken;
  roots.cache = cache;
  const std::string dir = si::runtime_directory(roots).value();
  FirstCopy first(dir, "t.cache");
  ASSERT_TRUE(first.guard.armed());
  Peer peer(dir + "/t.cache-siw", si::encode_message(si::kMarker, si::encode_payload("/c", {"p"})), false);
  ASSERT_TRUE(first.app.backend.run_until([&] { return peer.finished.load(); }));
  EXPECT_EQ(peer.answer, si::kReplyHandled);

  // A cache folder of another user is refused, not used.
  const std::string foreign_cache = base.path() + "/foreign";
  ASSERT_EQ(::mkdir(foreign_cache.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((foreign_cache + "/gamebox").c_str(), 0700), 0);
  ASSERT_EQ(::chown((foreign_cache + "/gamebox").c_str(), other, other), 0);
  roots.cache = foreign_cache;
  // With none of the three places usable, the result is an error and not a path.
  EXPECT_FALSE(si::runtime_directory(roots).ok());
}

// ---- two processes ----
//
// The second copy is this test program run again with the filter below: it
// starts the guard in the directory named by the environment. A copy that
// handed its launch over has ended with exit code 0 inside start(); one that
// goes on ends with 3 (unguarded) or 4 (it became the first copy).

constexpr const char* kChildFilter = "--gtest_filter=DISABLED_SingleInstanceChild.SecondCopy";

// The DISABLED_ prefix keeps it out of ordinary runs, and the environment check skips it when
// somebody enables all disabled tests by hand.
TEST(DISABLED_SingleInstanceChild, SecondCopy) {
  const char* dir = std::getenv("GAMEBOX_SI_TEST_DIR");
  const char* id = std::getenv("GAMEBOX_SI_TEST_ID");
  if (!dir || !id) GTEST_SKIP() << "run by the two-process tests";
  testing_support::FakeApp app(context_with_identifier(id));
  SingleInstance guard(&record_launch, dir);
  (void)guard.start(app.handle());
  // Ends at once, without destructors or GoogleTest's own result, so the exit code is exactly the
  // one the parent looks for. The system frees the lock when the process ends.
  std::_Exit(guard.armed() ? 4 : 3);
}

std::string self_exe() {
  char buf[4096];
  // readlink does not add a NUL, so the text is built from the returned length. On failure the
  // name is empty and the spawn in Child fails.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct Child {
  pid_t pid = -1;
  // Kept after the start because the tests compare the received arguments with it.
  std::vector<std::string> argv;
  // Empty while the child runs; then its exit code, or 128 plus the signal number if it was
  // killed, for example 137 for SIGKILL.
  std::optional<int> status;

  // Starts the child with the directory and the identifier in its environment. The caller checks
  // pid, which is -1 if the start failed.
  Child(const std::string& dir, const std::string& id, const std::string& cwd, const std::vector<std::string>& extra) {
    argv = {self_exe(), kChildFilter, "--gtest_also_run_disabled_tests"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("GAMEBOX_SI_TEST_DIR=" + dir);
    env.push_back("GAMEBOX_SI_TEST_ID=" + id);
    std::vector<char*> cenv;
    // The pointers are taken only when env is complete, since adding a string could move the
    // earlier ones. The same holds for argv above.
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Changes the directory in the child only; this process stays where it is. The program path
    // comes from /proc/self/exe and is absolute, so it is still found.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Does not block, so it can be polled while the loop runs. The status is kept because a child
  // can be collected only once; a second waitpid would fail.
  bool ended() {
    if (status) return true;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status.has_value();
  }
  // A test that gave up early leaves no process behind: the child is killed and then collected.
  ~Child() {
    if (pid > 0 && !ended()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// cwd_is_text is false when the directory name is not valid UTF-8; the launch then carries an
// empty directory. An argument that is not valid is repaired instead, which is why expected_extra
// can differ from extra_args.
struct HandOverCase {
  const char* what;
  std::string cwd_name;  // made inside the test directory
  bool cwd_is_text;
  std::vector<std::string> extra_args;
  std::vector<std::string> expected_extra;
};

class SecondCopyTest : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(SecondCopyTest, HandsItsLaunchToTheFirstAndEndsWithZero) {
  const HandOverCase& c = GetParam();
  TempDir dir;
  const std::string cwd = dir.path() + "/" + c.cwd_name;
  ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
  FirstCopy first(dir.path(), "t.two");
  ASSERT_TRUE(first.guard.armed());

  Child child(dir.path(), "t.two", cwd, c.extra_args);
  ASSERT_GT(child.pid, 0);
  // The handler runs on this loop, so the child can end only while the loop is being run; a plain
  // wait for the process would block both.
  ASSERT_TRUE(first.app.backend.run_until([&] { return child.ended(); }, std::chrono::seconds(30))) << c.what;
  EXPECT_EQ(child.status, 0) << c.what;

  std::lock_guard lock(g_received.mu);
  ASSERT_EQ(g_received.launches.size(), 1u) << c.what;
  const Launch& got = g_received.launches[0];
  EXPECT_EQ(got.cwd, c.cwd_is_text ? cwd : "") << c.what;
  // Child puts three arguments of its own in front: the program, the test filter and the flag for
  // disabled tests.
  std::vector<std::string> expected = {child.argv[0], child.argv[1], child.argv[2]};
  expected.insert(expected.end(), c.expected_extra.begin(), c.expected_extra.end());
  EXPECT_EQ(got.args, expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondCopyTest,
    ::testing::Values(HandOverCase{"plain", "launch dir", true, {"--open", "x y"}, {"--open", "x y"}},
                      HandOverCase{"text directory and arguments", "游戏 ü", true, {"ü", ""}, {"ü", ""}},
                      HandOverCase{"an argument with a bar becomes two", "d", true, {"a|b"}, {"a", "b"}},
                      HandOverCase{"an argument that is not UTF-8", "d", true, {"x\xFFy"}, {"x" + kFFFD + "y"}},
                      HandOverCase{"a directory that is not UTF-8", "bad\xFF", false, {"z"}, {"z"}}));

// A Unix socket address on Linux holds 108 bytes, and this folder alone has at least 150. The test
// therefore uses a real second copy, because unix_address here would cut the path.
TEST(SecondCopy, ReachesTheFirstInADirectoryWithAVeryLongPath) {
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 150) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  FirstCopy first(deep, "t.long");
  ASSERT_TRUE(first.guard.armed());
  Child child(deep, "t.long", dir.path(), {"--long"});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(first.app.backend.run_until([&] { return child.ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(child.status, 0);
  std::lock_guard lock(g_received.mu);
  ASSERT_EQ(g_received.launches.size(), 1u);
  EXPECT_EQ(g_received.launches[0].args.back(), "--long");
  EXPECT_EQ(g_received.launches[0].cwd, dir.path());
}

// A first copy held up between taking its lock and listening: this process
// holds the lock of `id` (a descriptor the children do not inherit), and a
// later copy runs that has found the lock taken and no socket yet.
struct LockedWithoutSocket {
  // The order of these members matters: they are initialised as declared, so the lock is taken
  // before the child starts. The other way round, the child could get the lock itself.
  std::string lock_path;
  UniqueFd lock_fd;
  Child child;
  // Only used for its timed waiting; no guard is attached to it.
  testing_support::FakeBackend loop;

  LockedWithoutSocket(const std::string& dir, const std::string& id, const std::vector<std::string>& extra)
      : lock_path(dir + "/" + id + "-sim"), lock_fd(take_lock(lock_path)), child(dir, id, dir, extra) {}

  // Whether the lock is held and the child runs.
  bool ready() const { return lock_fd.valid() && child.pid > 0; }

  // The child's exit status once it ends; nullopt if it runs on.
  std::optional<int> exit_status() {
    if (!loop.run_until([&] { return child.ended(); }, std::chrono::seconds(30))) return std::nullopt;
    return child.status;
  }

  // Gives an invalid descriptor if somebody else has the lock, which ready() reports. O_CLOEXEC is
  // needed because a copy inherited by the child would keep the lock held after this one is
  // closed.
  static UniqueFd take_lock(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
  }

  // Whether the child has the lock file open: it then tries the lock and the
  // socket at once.
  bool trying() const {
    // Compares the links under /proc/<pid>/fd with the path of the lock file. Errors go into the
    // codes and count as not found, since the child may end or close a file during the search.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd", ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(entry.path(), link_ec) == lock_path) return true;
    }
    return false;
  }
  // Until the child has been trying for a while; false if it gave up.
  bool still_waiting() {
    if (!loop.run_until([&] { return trying() || child.ended(); }, std::chrono::seconds(30))) return false;
    // A child that gives up as soon as it finds no socket would have ended within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return !child.ended();
  }
};

TEST(SecondCopy, WaitsForTheSocketOfTheCopyThatHoldsTheLock) {
  TempDir dir;
  LockedWithoutSocket held(dir.path(), "t.slow", {"--late"});
  ASSERT_TRUE(held.ready());
  ASSERT_TRUE(held.still_waiting()) << "gave up on a copy that holds the lock";

  // Only now does the "first copy" listen, and it reads the launch itself.
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  const sockaddr_un addr = unix_address(dir.path() + "/t.slow-siw");
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  // Blocks until the child connects, so the child must have gone on trying while there was no
  // socket.
  const UniqueFd peer(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(peer.valid());
  // The child was started in the test directory, so that directory and its full argument list make
  // up the expected payload.
  const std::string expected = si::encode_message(si::kMarker, si::encode_payload(dir.path(), held.child.argv));
  std::string got;
  char buf[4096];
  // The message may come in pieces. The loop also ends when the child closes, and the comparison
  // then shows what was missing.
  for (ssize_t n; got.size() < expected.size() && (n = ::recv(peer.get(), buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(got, expected);
  // The number 1 in little-endian order, which the child must take as handled and end with 0.
  const char answer[4] = {1, 0, 0, 0};
  ASSERT_EQ(::send(peer.get(), answer, sizeof answer, MSG_NOSIGNAL), 4);
  EXPECT_EQ(held.exit_status(), 0);
}

TEST(SecondCopy, BecomesTheFirstWhenTheLockHolderEndsBeforeListening) {
  TempDir dir;
  LockedWithoutSocket held(dir.path(), "t.gone", {});
  ASSERT_TRUE(held.ready());
  ASSERT_TRUE(held.still_waiting()) << "gave up on a copy that holds the lock";
  held.lock_fd.reset();  // the holder ends without ever listening
  // Closing the descriptor freed the lock. The waiting child has to try the lock again and not
  // just the socket, and so becomes the first copy.
  EXPECT_EQ(held.exit_status(), 4);
}

TEST(SecondCopy, GoesOnUnguardedWhenTheLockIsHeldButNobodyAnswers) {
  TempDir dir;
  // The holder never listens: the later copy waits for it a while, then
  // starts as a normal instance.
  LockedWithoutSocket held(dir.path(), "t.quiet", {});
  ASSERT_TRUE(held.ready());
  // Here the lock stays held until the child has ended, so it can neither take over nor hand its
  // launch on.
  EXPECT_EQ(held.exit_status(), 3);
}

// Leaving the inner block ends the first copy, which frees the lock and removes the socket. The
// lock file that remains must not make the next copy believe that another one is running.
TEST(SecondCopy, BecomesTheFirstOnceTheFirstHasEnded) {
  TempDir dir;
  {
    FirstCopy first(dir.path(), "t.after");
    ASSERT_TRUE(first.guard.armed());
  }
  Child child(dir.path(), "t.after", dir.path(), {});
  ASSERT_GT(child.pid, 0);
  testing_support::FakeBackend loop;
  ASSERT_TRUE(loop.run_until([&] { return child.ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(child.status, 4);
}

}  // namespace
