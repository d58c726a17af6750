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
  if (!read_to_end(STDIN_FILENO, input, kMaxRequestBytes)) return 2;
  auto request = decode_request(input);
  if (!request) return 2;
  input = {};
  return write_all(STDOUT_FILENO, encode_answer(fetch_manifest(*request))) ? 0 : 1;
}
