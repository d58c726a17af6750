// One copy of the program at a time (see single_instance.h for the names and
// the message). The first copy serves later launches on a thread of its own
// that hands each launch to the event loop and answers once it was handled.
#include "host/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/base/unique_fd.h"
#include "host/core/backend.h"
#include "host/services/services.h"

namespace host::services {
namespace single_instance {

Names names(std::string_view identifier) {
  std::string id(identifier);
  return Names{id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_payload(std::string_view cwd, const std::vector<std::string>& args) {
  std::string payload(cwd);
  payload.push_back('|');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) payload.push_back('|');
    payload += args[i];
  }
  payload.push_back('\0');
  return payload;
}

namespace {

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The length of the well-formed UTF-8 sequence at `i`, or 0 when there is
// none; then `bad` is the length of the maximal invalid subpart there (>= 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    len = 3;
  } else if (b == 0xED) {
    len = 3, hi = 0x9F;
  } else if (b == 0xF0) {
    len = 4, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    len = 4;
  } else if (b == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t k = i + 1;
  if (k >= s.size() || at(k) < lo || at(k) > hi) return 0;
  for (++k; k < i + len; ++k) {
    if (k >= s.size() || at(k) < 0x80 || at(k) > 0xBF) {
      bad = k - i;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string encode_message(std::uint32_t marker, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  put_le32(out, marker);
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0, bad = 0; i < text.size();) {
    std::size_t n = sequence_at(text, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0, bad = 0; i < text.size();) {
    if (std::size_t n = sequence_at(text, i, bad)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

Launch decode_payload(std::string_view payload) {
  if (auto nul = payload.find('\0'); nul != std::string_view::npos) payload = payload.substr(0, nul);
  const std::string text = utf8_lossy(payload);
  Launch launch;
  const auto bar = text.find('|');
  if (bar == std::string::npos) {
    launch.cwd = text;
    return launch;
  }
  launch.cwd = text.substr(0, bar);
  for (std::size_t start = bar + 1;;) {
    const auto next = text.find('|', start);
    if (next == std::string::npos) {
      launch.args.push_back(text.substr(start));
      break;
    }
    launch.args.push_back(text.substr(start, next - start));
    start = next + 1;
  }
  return launch;
}

Launch current_launch() {
  Launch launch;
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      launch.cwd = buf.data();
      break;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  if (!valid_utf8(launch.cwd)) launch.cwd.clear();

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    launch.args.push_back(utf8_lossy(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return launch;
}

namespace {
// A directory (not a link) of `uid` that nobody else may use.
bool private_directory(const std::string& path, uid_t uid) {
  struct stat st {};
  return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == uid && (st.st_mode & 0077) == 0;
}
}  // namespace

namespace {

// `path` as a private directory of `uid`: made with mode 0700 when missing,
// refused when it is a link, not a directory or another user's, and made
// private when it is not.
Result<std::string> own_private_directory(const std::string& path, uid_t uid) {
  struct stat st {};
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return Error("cannot create " + path + ": " + std::strerror(errno));
  if (::lstat(path.c_str(), &st) != 0) return Error("cannot inspect " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(path + " is not a directory");
  if (st.st_uid != uid) return Error(path + " belongs to another user");
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return Error("cannot make " + path + " private: " + std::strerror(errno));
  return path;
}

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return pw.pw_dir;
  return {};
}

}  // namespace

RuntimeRoots default_runtime_roots() {
  const std::string uid = std::to_string(::getuid());
  RuntimeRoots roots;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) roots.session = xdg;
  roots.run_user = "/run/user/" + uid;
  roots.tmp = "/tmp/gamebox-" + uid;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    roots.cache = cache;
  } else if (std::string home = home_directory(); !home.empty()) {
    roots.cache = home + "/.cache";
  }
  return roots;
}

Result<std::string> runtime_directory(const RuntimeRoots& roots) {
  const uid_t uid = ::getuid();
  // The session's runtime directory, as the desktop announces it.
  if (roots.session && private_directory(*roots.session, uid)) return *roots.session;
  if (private_directory(roots.run_user, uid)) return roots.run_user;
  auto tmp = own_private_directory(roots.tmp, uid);
  if (tmp.ok()) return tmp;
  // Any user can take a name in /tmp first; the cache folder is the user's own.
  if (roots.cache.empty() || roots.cache.front() != '/')
    return Error(tmp.error().message + ", and there is no cache folder");
  if (::mkdir(roots.cache.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(tmp.error().message + ", and " + roots.cache + " cannot be created: " + std::strerror(errno));
  auto cache = own_private_directory(roots.cache + "/gamebox", uid);
  if (!cache.ok()) return Error(tmp.error().message + ", and " + cache.error().message);
  return cache;
}

Result<std::string> runtime_directory() { return runtime_directory(default_runtime_roots()); }

}  // namespace single_instance

namespace si = single_instance;

struct SingleInstance::State {
  std::weak_ptr<AppCore> core;
  Callback callback = nullptr;
  std::string socket_path;  // as given to bind(); see SocketPath
  std::string thread_name;
  int dir_fd = -1;          // keeps a long socket path reachable
  int lock_fd = -1;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread acceptor;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  bool closed = false;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadTimeout = std::chrono::seconds(5);
// How long a later copy waits for the socket of a copy that holds the lock,
// and how often it looks.
constexpr auto kWaitForFirstCopy = std::chrono::seconds(2);
constexpr auto kHandOverRetry = std::chrono::milliseconds(10);

bool stopping(SingleInstance::State& st) {
  std::lock_guard lock(st.mu);
  return st.stopping;
}

void reply(int fd, std::uint32_t code) {
  std::string r;
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>((code >> (8 * i)) & 0xFF));
  (void)::send(fd, r.data(), r.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Hands a launch to the event loop and waits until the callback has run.
bool deliver(const std::shared_ptr<SingleInstance::State>& st, si::Launch launch) {
  auto core = st->core.lock();
  if (!core || !core->backend || !st->callback) return false;
  auto ran = std::make_shared<bool>(false);
  const bool posted = core->backend->post([st, ran, launch = std::move(launch)]() mutable {
    if (auto c = st->core.lock()) {
      AppHandle app(c);
      // The callback runs where no caller could take its failure back.
      try {
        st->callback(app, std::move(launch.args), std::move(launch.cwd));
      } catch (const Panic&) {
        std::abort();
      }
    }
    {
      std::lock_guard lock(st->mu);
      *ran = true;
    }
    st->cv.notify_all();
  });
  core.reset();
  if (!posted) return false;
  std::unique_lock lock(st->mu);
  st->cv.wait(lock, [&] { return *ran || st->stopping; });
  return *ran;
}

// One connected later copy whose message is being read. Peers are served
// side by side, so one that sends slowly or not at all holds no one else up;
// each has kReadTimeout to send its whole message.
struct Peer {
  int fd = -1;
  Clock::time_point deadline;
  unsigned char header[si::kHeaderSize] = {};
  std::size_t header_got = 0;
  std::string payload;
  std::uint32_t count = 0;
};

// At most this many peers are read at once; a new one pushes out the one
// that has waited longest, so a crowd of idle connections cannot lock a
// real launch out.
constexpr std::size_t kMaxPeers = 64;

void drop(Peer& p, std::uint32_t code) {
  reply(p.fd, code);
  ::close(p.fd);
  p.fd = -1;
}

// Reads what has arrived; answers and closes the peer once its message is
// complete or broken.
void read_peer(const std::shared_ptr<SingleInstance::State>& st, Peer& p) {
  for (;;) {
    char buf[16384];
    std::size_t want = sizeof buf;
    if (p.header_got < si::kHeaderSize) {
      want = si::kHeaderSize - p.header_got;
    } else {
      want = std::min<std::size_t>(want, p.count - p.payload.size());
    }
    if (want == 0) break;
    const ssize_t got = ::recv(p.fd, buf, want, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return drop(p, si::kReplyError);
    }
    if (got == 0) return drop(p, si::kReplyError);
    if (p.header_got < si::kHeaderSize) {
      std::memcpy(p.header + p.header_got, buf, static_cast<std::size_t>(got));
      p.header_got += static_cast<std::size_t>(got);
      if (p.header_got < si::kHeaderSize) continue;
      p.count = si::get_le32(p.header + 4);
      if (p.count > si::kMaxPayload) {
        // Too long to keep: the working directory and the arguments are
        // dropped unread (the callback does not use them), the launch itself
        // still counts.
        if (si::get_le32(p.header) != si::kMarker) return drop(p, si::kReplyHandled);
        return drop(p, deliver(st, si::Launch{}) ? si::kReplyHandled : si::kReplyError);
      }
    } else {
      p.payload.append(buf, static_cast<std::size_t>(got));
    }
  }
  if (si::get_le32(p.header) != si::kMarker) return drop(p, si::kReplyHandled);
  const bool handled = deliver(st, si::decode_payload(p.payload));
  drop(p, handled ? si::kReplyHandled : si::kReplyError);
}

void accept_peer(SingleInstance::State& st, std::vector<Peer>& peers) {
  const int fd = ::accept4(st.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
    // Out of descriptors or memory: back off instead of spinning.
    pollfd stop{st.stop_fd, POLLIN, 0};
    (void)::poll(&stop, 1, 100);
    return;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != ::getuid()) {
    ::close(fd);  // not one of ours: no answer
    return;
  }
  if (peers.size() >= kMaxPeers) {
    auto oldest = std::min_element(peers.begin(), peers.end(),
                                   [](const Peer& a, const Peer& b) { return a.deadline < b.deadline; });
    drop(*oldest, si::kReplyError);
    peers.erase(oldest);
  }
  Peer p;
  p.fd = fd;
  p.deadline = Clock::now() + kReadTimeout;
  peers.push_back(std::move(p));
}

void accept_launches(const std::shared_ptr<SingleInstance::State>& st) {
  std::vector<Peer> peers;
  std::vector<pollfd> fds;
  while (!stopping(*st)) {
    const auto now = Clock::now();
    for (Peer& p : peers)
      if (p.deadline <= now) drop(p, si::kReplyError);
    std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });

    int timeout = -1;
    for (const Peer& p : peers) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::max<long long>(left, 0));
    }
    fds.clear();
    fds.push_back({st->stop_fd, POLLIN, 0});
    fds.push_back({st->listen_fd, POLLIN, 0});
    for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (fds[i + 2].revents) read_peer(st, peers[i]);
    std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
    if (fds[1].revents & POLLIN) accept_peer(*st, peers);
  }
  for (Peer& p : peers) ::close(p.fd);
}

// The acceptor thread: anything that escapes ends only the guard, never the
// program.
void accept_loop(std::shared_ptr<SingleInstance::State> st) {
  set_thread_name(st->thread_name);
  pthread_setname_np(pthread_self(), "single-instance");
  try {
    accept_launches(st);
  } catch (const Panic&) {
    // The report is already on standard error.
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' ended by an exception: %s\n", st->thread_name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' ended by an unknown exception\n", st->thread_name.c_str());
  }
}

// A socket address for dir/name. A path that is too long for sockaddr_un is
// reached through the directory's descriptor (/proc/self/fd/<fd>/name).
struct SocketPath {
  std::string path;
  UniqueFd dir_fd;
  SocketPath(const std::string& dir, const std::string& name) {
    path = dir + "/" + name;
    if (path.size() < sizeof(sockaddr_un{}.sun_path)) return;
    dir_fd.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    path = !dir_fd.valid() ? std::string() : "/proc/self/fd/" + std::to_string(dir_fd.get()) + "/" + name;
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) path.clear();
  }
  int release_dir() { return dir_fd.release(); }
};

// What became of a launch offered to the first copy.
enum class HandOver {
  Handed,    // delivered; the first copy has answered or hung up
  NotYet,    // no socket to take it yet, or one that was just closed
  Refused,   // the socket cannot be reached at all
};

// Sends the message to a running first copy and waits for its answer.
HandOver hand_over(const std::string& path, const std::string& message) {
  const UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = owned.get();
  if (fd < 0) return HandOver::Refused;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return errno == ENOENT || errno == ECONNREFUSED || errno == EINTR ? HandOver::NotYet : HandOver::Refused;
  for (std::size_t sent = 0; sent < message.size();) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The answer comes once the first copy has handled the launch; what it
  // says does not change what this copy does.
  char answer[4];
  for (std::size_t got = 0; got < sizeof answer;) {
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return HandOver::Handed;
}

int listen_on(const std::string& path) {
  ::unlink(path.c_str());  // left over by a copy that did not end cleanly; we hold the lock
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0)
    return -1;
  return fd.release();
}

}  // namespace

SingleInstance::~SingleInstance() { on_exit(); }

bool SingleInstance::armed() const { return state_ && state_->listen_fd >= 0; }

Status SingleInstance::start(const AppHandle& app) {
  if (state_) return {};
  // Whatever goes wrong below leaves this copy running unguarded: a guard that
  // cannot be set up must not keep the program from starting.
  const std::string& identifier = app.config().identifier;
  if (identifier.empty() || identifier.find('/') != std::string::npos ||
      identifier.find('\0') != std::string::npos || identifier == "." || identifier == "..")
    return {};
  std::string dir = directory_;
  if (dir.empty()) {
    auto d = si::runtime_directory();
    if (!d.ok()) return {};
    dir = std::move(d).value();
  }
  const si::Names n = si::names(identifier);
  const std::string lock_path = dir + "/" + n.lock;
  SocketPath socket_path(dir, n.endpoint);
  if (socket_path.path.empty()) return {};

  UniqueFd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd.valid()) return {};
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return {};
    // Another copy holds the lock: hand the launch over and end. Its socket
    // follows the lock at once, but a copy held up between the two (a busy
    // machine, many launches at once) must not let this one start beside it:
    // this copy tries again for a while, and takes the lock itself if the
    // other copy ends meanwhile. A copy that holds the lock and never
    // answers leaves this one to go on as a normal instance.
    const si::Launch launch = si::current_launch();
    const std::string message = si::encode_message(si::kMarker, si::encode_payload(launch.cwd, launch.args));
    const auto deadline = Clock::now() + kWaitForFirstCopy;
    for (;;) {
      const HandOver outcome = hand_over(socket_path.path, message);
      if (outcome == HandOver::Handed) exit_process(app.core(), 0);
      if (outcome == HandOver::Refused || Clock::now() >= deadline) return {};
      if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) break;  // the other copy has ended: this one is first
      if (errno != EWOULDBLOCK) return {};
      std::this_thread::sleep_for(kHandOverRetry);
    }
  }

  auto st = std::make_shared<State>();
  st->core = app.core();
  st->callback = callback_;
  st->socket_path = socket_path.path;
  st->dir_fd = socket_path.release_dir();
  st->thread_name = n.endpoint_class;
  st->lock_fd = lock_fd.release();
  state_ = st;
  st->listen_fd = listen_on(st->socket_path);
  if (st->listen_fd < 0) return {};
  st->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->stop_fd < 0) {
    ::unlink(st->socket_path.c_str());
    ::close(st->listen_fd);
    st->listen_fd = -1;
    return {};
  }
  // Later launches queue on the socket from now on, but are taken only once
  // the loop runs: a launch is then handled after the work that start-up
  // queued before it (the windows and the set-up hook).
  auto begin_serving = [st] {
    std::lock_guard lock(st->mu);
    if (st->stopping || st->acceptor.joinable()) return;
    try {
      st->acceptor = std::thread(accept_loop, st);
    } catch (const std::system_error&) {
      // No thread: launches are not served and later copies wait for nothing.
      ::unlink(st->socket_path.c_str());
    }
  };
  if (!app.backend().post(begin_serving)) begin_serving();
  return {};
}

void SingleInstance::on_exit() {
  const std::shared_ptr<State> st = state_;
  if (!st) return;
  {
    std::lock_guard lock(st->mu);
    if (st->closed) return;
    st->closed = true;
    st->stopping = true;
  }
  st->cv.notify_all();
  std::thread acceptor;
  {
    std::lock_guard lock(st->mu);
    acceptor = std::move(st->acceptor);
  }
  bool joined = true;
  if (acceptor.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(st->stop_fd, &one, sizeof one);
    if (acceptor.get_id() == std::this_thread::get_id()) {
      acceptor.detach();
      joined = false;
    } else {
      acceptor.join();
    }
  }
  // The socket goes first, while the lock still says that it is ours.
  if (st->listen_fd >= 0) ::unlink(st->socket_path.c_str());
  if (joined) {
    if (st->listen_fd >= 0) ::close(st->listen_fd);
    if (st->stop_fd >= 0) ::close(st->stop_fd);
    st->listen_fd = st->stop_fd = -1;
  }
  if (joined && st->dir_fd >= 0) {
    ::close(st->dir_fd);
    st->dir_fd = -1;
  }
  if (st->lock_fd >= 0) ::close(st->lock_fd);
  st->lock_fd = -1;
}

}  // namespace host::services
