// gamebox-update-check: one GET of the update check, for the game box, which
// starts it for each endpoint it asks so that libcurl and its TLS libraries
// are loaded in this short-lived process and never in the game box itself.
//
// Reads one request from standard input (until its end), writes one answer to
// standard output, and ends with 0; a request it cannot read ends it with 2
// and no answer. Its diagnostics go nowhere.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "host/updater/manifest_fetch.h"

namespace {

bool read_all(int fd, std::vector<std::uint8_t>& out, std::size_t max) {
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (static_cast<std::size_t>(n) > max - out.size()) return false;
    out.insert(out.end(), buf, buf + n);
  }
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  using namespace host::updater::detail;
  std::vector<std::uint8_t> input;
  if (!read_all(STDIN_FILENO, input, kMaxRequestBytes)) return 2;
  auto request = decode_request(input);
  if (!request) return 2;
  input = {};
  return write_all(STDOUT_FILENO, encode_answer(fetch_manifest(*request))) ? 0 : 1;
}
