// The single-instance hand-over, as the first copy of the program reads it:
// any bytes sent to its socket by a later launch, and the payload decoder.
//
// Input: the bytes a peer sends before it shuts down its side.
//
// Checks: the answer is 1 for a whole message (handed to the callback exactly
// once when the marker is ours, with what decode_payload reads) and 0 for a
// short one or one above the size limit; the decoder gives valid UTF-8 without
// "|" or NUL, and a launch with arguments survives encoding and decoding.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "host/core/backend.h"
#include "host/services/services.h"
#include "host/services/single_instance.h"

namespace {

namespace si = host::services::single_instance;

// Posted work runs at once, on the thread that posts it.
class DirectBackend : public host::Backend {
 public:
  bool is_loop_thread() const override { return false; }
  // Runs the work before returning, so a callback posted this way has finished by the time post()
  // does. The entry point counts `launches` right after the answer arrives, without waiting, and a
  // queue here would make that count unreliable.
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
  int show_dialog(const host::MessageDialog&) override { return -1; }
  std::vector<std::string> window_labels() override { return {}; }
  bool has_window(const std::string&) override { return false; }
  // No window ever exists in this backend: creation fails, and has_window and window_labels give
  // matching answers.
  host::Status create_window(const host::WindowOptions&) override { return host::Error("no"); }
  host::Status show(const std::string&) override { return {}; }
  host::Status hide(const std::string&) override { return {}; }
  host::Status unminimize(const std::string&) override { return {}; }
  host::Status set_focus(const std::string&) override { return {}; }
  host::Status set_fullscreen(const std::string&, bool) override { return {}; }
  host::Status set_title(const std::string&, const std::string&) override { return {}; }
  host::Status maximize(const std::string&) override { return {}; }
  host::Status set_maximizable(const std::string&, bool) override { return {}; }
  host::Status set_resizable(const std::string&, bool) override { return {}; }
  host::Status close(const std::string&) override { return {}; }
  host::Result<bool> is_fullscreen(const std::string&) override { return false; }
  host::Result<bool> is_maximizable(const std::string&) override { return false; }
  host::Status eval_script(const std::string&, const std::string&) override { return {}; }
  host::Status with_native_webview(const std::string&, const std::function<void(host::NativeWebview&)>&) override {
    return {};
  }
  host::Status listen_window_events(const std::string&, std::function<void(const host::WindowEvent&)>) override {
    return {};
  }
  host::Result<host::MenuItem> make_menu_item(host::MenuItem item) override { return item; }
  host::Result<host::Menu> make_menu(std::vector<host::MenuItem> items) override { return host::Menu{std::move(items)}; }
  host::Status build_tray_icon(host::TrayIconOptions) override { return {}; }
  host::Status open_uri(const std::string&) override { return {}; }
  host::Status register_hotkey(std::uint32_t, std::uint32_t, const std::string&,
                               std::function<void(std::uint32_t, bool)>) override {
    return {};
  }
  host::Status unregister_hotkey(std::uint32_t) override { return {}; }
  void request_exit(int) override {}
  void prepare_for_exit() override {}
};

// Guards `launches`: on_launch appends on whatever thread the service calls it from, while the
// fuzz entry point clears and reads.
std::mutex launches_mu;
std::vector<si::Launch> launches;

void on_launch(const host::AppHandle&, std::vector<std::string> args, std::string cwd) {
  std::lock_guard lock(launches_mu);
  // Launch takes the directory first and the arguments second, the reverse of the callback's
  // parameter order.
  launches.push_back(si::Launch{std::move(cwd), std::move(args)});
}

// One running service for the whole process, shared by all inputs. The core keeps a plain pointer
// to the `backend` member, so a Guard must stay at its address while the core is in use.
struct Guard {
  DirectBackend backend;
  std::shared_ptr<host::AppCore> core = std::make_shared<host::AppCore>();
  // Borrowed: the object belongs to core->plugins.
  host::services::SingleInstance* service = nullptr;
  std::string dir;
  std::string socket_path;

  Guard() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so the template must be a writable string. Each
    // process gets its own directory, which keeps parallel fuzz runs off each other's socket.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/gamebox-fuzz-si-XXXXXX";
    if (!::mkdtemp(templ.data())) std::abort();
    dir = templ;
    core->backend = &backend;
    core->context.config.identifier = "com.gamebox.fuzz";
    auto plugin = std::make_unique<host::services::SingleInstance>(on_launch, dir);
    // Taken before the move below, which leaves `plugin` empty.
    service = plugin.get();
    core->plugins.push_back(std::move(plugin));
    if (!service->start(host::AppHandle(core)).ok() || !service->armed()) {
      std::fprintf(stderr, "the single-instance guard did not start in %s\n", dir.c_str());
      std::abort();
    }
    // The identifier must be the one set in the config above, or the path would name a different
    // socket.
    socket_path = dir + "/" + si::names("com.gamebox.fuzz").endpoint;
    // guard() may only be called later, from the exit handler: here its static is still being
    // initialised by this very constructor.
    std::atexit([] { guard().stop(); });
  }
  void stop() {
    service->on_exit();
    // With an error code, a failed removal doesn't throw during exit.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static Guard& guard();
};

Guard& Guard::guard() {
  static Guard* g = new Guard();  // stopped at exit
  return *g;
}

// Sends `bytes`, shuts the sending side and reads the 4-byte answer.
std::optional<std::uint32_t> send_to_guard(const std::string& path, std::string_view bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // libFuzzer's timer interrupts system calls now and then (EINTR).
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // An interrupted connect may still be in progress. Each round waits up to a second for the
  // socket to become writable and calls connect again; EISCONN then means that the earlier attempt
  // succeeded.
  while (rc != 0 && (errno == EINTR || errno == EALREADY)) {
    pollfd p{fd, POLLOUT, 0};
    (void)::poll(&p, 1, 1000);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EISCONN) rc = 0;
  }
  if (rc != 0) {
    std::perror("connect");
    std::abort();
  }
  // send may take only part of the data, so the loop continues from `sent`. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of a SIGPIPE that would kill the fuzzer. Empty input
  // sends nothing.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the guard may stop reading early (a message above the limit)
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  unsigned char answer[4];
  std::size_t got = 0;
  // One deadline covers the whole answer; the remaining time is recomputed each round, so
  // interruptions and partial reads don't extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (got < sizeof answer) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Must stop here, since poll treats a negative timeout as waiting forever.
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A timeout, an early close and a read error all end up here as no answer, which the entry point
  // reports as a failed check.
  if (got != sizeof answer) return std::nullopt;
  // Least significant byte first: 01 00 00 00 gives 1. The casts come before the shifts so that a
  // high last byte isn't shifted into the sign bit of an int.
  return static_cast<std::uint32_t>(answer[0]) | (static_cast<std::uint32_t>(answer[1]) << 8) |
         (static_cast<std::uint32_t>(answer[2]) << 16) | (static_cast<std::uint32_t>(answer[3]) << 24);
}

// Reads from the last byte down, so 05 01 00 00 gives 0x105, or 261. `s` must hold at least four
// bytes.
std::uint32_t le32(std::string_view s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  return v;
}

void check_decoder(std::string_view payload) {
  const si::Launch launch = si::decode_payload(payload);
  auto clean = [&](const std::string& part) {
    FUZZ_CHECK(si::valid_utf8(part), "payload", payload, "part", part);
    FUZZ_CHECK(part.find('|') == std::string::npos && part.find('\0') == std::string::npos, "payload", payload,
               "part", part);
  };
  clean(launch.cwd);
  for (const auto& a : launch.args) clean(a);
  if (!launch.args.empty()) {
    // Compares the two decoded launches, so the payload's own bytes need not be reproduced.
    const si::Launch again = si::decode_payload(si::encode_payload(launch.cwd, launch.args));
    FUZZ_CHECK(again == launch, "payload", payload);
  }
  const std::string lossy = si::utf8_lossy(payload);
  FUZZ_CHECK(si::valid_utf8(lossy), "payload", payload);
  // Checks both directions: the lossy form equals the input exactly when the input is already
  // valid.
  FUZZ_CHECK(si::valid_utf8(payload) == (lossy == payload), "payload", payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Guard& g = Guard::guard();
  const std::string_view bytes = fuzz_support::as_text(data, size);
  // The decoder gets the whole input, header bytes included, so it is exercised even when the
  // message is too short for the socket path to reach it.
  check_decoder(bytes);

  {
    // The lock must be released before sending: on_launch takes the same mutex, and holding it
    // would block the callback while this thread waits for the answer.
    std::lock_guard lock(launches_mu);
    launches.clear();
  }
  const auto answer = send_to_guard(g.socket_path, bytes);

  // Stays the expectation when the header is incomplete or fewer payload bytes follow than it
  // announces.
  std::uint32_t expected = si::kReplyError;
  std::optional<si::Launch> expected_launch;
  if (bytes.size() >= si::kHeaderSize) {
    const std::uint32_t marker = le32(bytes.substr(0, 4));
    const std::uint32_t count = le32(bytes.substr(4, 4));
    // Tested before the payload length, so an oversized count is expected to be handled even if no
    // payload follows.
    if (count > si::kMaxPayload) {
      // Too long to keep: the launch counts, without its directory and arguments.
      expected = si::kReplyHandled;
      if (marker == si::kMarker) expected_launch = si::Launch{};
    } else if (bytes.size() - si::kHeaderSize >= count) {
      expected = si::kReplyHandled;
      // Bytes beyond `count` are ignored: with a count of 3 and 5 bytes after the header, only the
      // first 3 are decoded. A foreign marker gets the same answer but no callback.
      if (marker == si::kMarker) expected_launch = si::decode_payload(bytes.substr(si::kHeaderSize, count));
    }
  }
  FUZZ_CHECK(answer.has_value(), "message", bytes);
  FUZZ_CHECK(*answer == expected, "message", bytes, "answer", std::to_string(*answer));
  std::lock_guard lock(launches_mu);
  // Checked before launches[0] is read below, which needs the one entry to exist.
  FUZZ_CHECK(launches.size() == (expected_launch ? 1u : 0u), "message", bytes, "callbacks",
             std::to_string(launches.size()));
  if (expected_launch) FUZZ_CHECK(launches[0] == *expected_launch, "message", bytes);
  return 0;
}
