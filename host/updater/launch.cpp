// Starting the installer: a detached process that outlives the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/updater/updater.h"

namespace host::updater {

namespace {

// Closes every descriptor from `first` to `last` (inclusive). Runs between
// fork and exec: system calls only.
void close_from(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max && static_cast<unsigned long>(fd) <= last; ++fd) ::close(static_cast<int>(fd));
}

// The installer's own process, between fork and exec: only system calls that
// are safe after a fork in a threaded program, and nothing that allocates
// (execvp's fallback to /bin/sh builds its argument list on the stack).
[[noreturn]] void exec_installer(char* const* argv, int report_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // Its own session: the program's end, its terminal or its process group do
  // not take the installer with them.
  ::setsid();
  // Standard input, output and error stay; the report pipe closes on exec.
  close_from(3, static_cast<unsigned>(report_fd) - 1);
  close_from(static_cast<unsigned>(report_fd) + 1, UINT_MAX);
  ::execvp(argv[0], argv);
  const int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Status start_installer(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return Error("failed to start the installer: no program given");

  // A downloaded installer arrives without its executable bit.
  if (program.find('/') != std::string::npos) {
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != (S_IXUSR | S_IXGRP | S_IXOTH)) {
      if (::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
        return Error("failed to make " + program + " executable: " + std::strerror(errno));
    }
  }

  // Everything the child needs is made before the fork.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The exec error, if any, comes back through this pipe; a successful exec
  // closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Error(std::string("failed to start the installer: ") + std::strerror(errno));
  // Keep the pipe off the standard descriptors in case one of them was closed.
  for (int& fd : report) {
    if (fd >= 3) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      const int err = errno;
      ::close(report[0]);
      ::close(report[1]);
      return Error(std::string("failed to start the installer: ") + std::strerror(err));
    }
    ::close(fd);
    fd = moved;
  }

  // Fork twice: the middle process ends at once, so the installer is nobody's
  // child and nobody waits for it.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error(std::string("failed to start the installer: ") + std::strerror(err));
  }
  if (middle == 0) {
    ::close(report[0]);
    const pid_t installer = ::fork();
    if (installer == 0) exec_installer(argv.data(), report[1]);
    if (installer < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
    }
    ::_exit(0);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno))
    return Error("failed to start " + program + ": " + std::strerror(child_errno));
  return {};
}

}  // namespace host::updater
