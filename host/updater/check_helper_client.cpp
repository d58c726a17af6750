// The game box's side of the update check helper: one helper process per
// request, the request on its standard input, the answer on its standard
// output. Runs on a worker of the runtime, never on the event loop.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/unique_fd.h"
#include "host/updater/check_helper_client.h"

extern char** environ;

namespace host::updater::detail {

namespace {

ManifestAnswer failed(const ManifestRequest& request, const std::string& why) {
  ManifestAnswer answer;
  answer.outcome.kind = HttpOutcome::Kind::RequestFailed;
  answer.outcome.error = "error sending request for url (" + request.url + "): " + why;
  return answer;
}

// Every byte to a socket; a helper that has gone away is an error, not a
// SIGPIPE for the game box.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

std::string describe(int status) {
  if (status < 0) return "its end was not seen";
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

ManifestAnswer fetch_with_helper(const std::filesystem::path& helper, const ManifestRequest& request) {
  // Sockets rather than pipes, so that writing to a helper that has ended
  // cannot raise SIGPIPE in the game box.
  int to_helper[2] = {-1, -1};
  int from_helper[2] = {-1, -1};
  const bool made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_helper) == 0 &&
                    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, from_helper) == 0;
  const int error = errno;
  host::UniqueFd to_ours(to_helper[0]), to_theirs(to_helper[1]);
  host::UniqueFd from_ours(from_helper[0]), from_theirs(from_helper[1]);
  if (!made)
    return failed(request, std::string("the update check helper could not be started: ") + std::strerror(error));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_theirs.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The helper starts with default signal handling and nothing blocked,
  // whatever the calling thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = helper.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return failed(request, "the update check helper " + path + " could not be started: " + std::strerror(rc));
  to_theirs.reset();
  from_theirs.reset();

  // The helper reads the whole request before it writes anything. One that
  // ends without reading it is judged by what it wrote, as any other.
  (void)send_all(to_ours.get(), encode_request(request));
  to_ours.reset();
  std::vector<std::uint8_t> output;
  const bool complete = read_to_end(from_ours.get(), output, request.limits.max_manifest_bytes + kAnswerOverheadBytes);
  if (!complete) ::kill(pid, SIGKILL);
  from_ours.reset();
  const int status = wait_for(pid);

  if (!complete) return failed(request, "the update check helper's answer is too large");
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return failed(request, "the update check helper failed (" + describe(status) + ")");
  auto answer = decode_answer(output, request.limits.max_manifest_bytes);
  if (!answer) return failed(request, "the update check helper's answer is unreadable: " + answer.error().message);
  return std::move(answer).value();
}

}  // namespace host::updater::detail
