// The hand-over between two copies of the program. The first copy holds an
// exclusive lock on "<identifier>-sim" and listens on the Unix-domain stream
// socket "<identifier>-siw", both in a private per-user directory. A later
// copy connects and sends one message:
//
//   marker   4 bytes, little endian: 1542
//   count    4 bytes, little endian: the number of payload bytes
//   payload  UTF-8 working directory, "|", the arguments joined with "|", NUL
//
// The first copy answers with 4 bytes, little endian: 1 once the message has
// been handled (or ignored, for another marker), 0 for a message it could not
// read. A launch whose payload is longer than kMaxPayload is handled without
// its working directory and arguments. Only peers of the same user are served.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace host::services::single_instance {

inline constexpr std::uint32_t kMarker = 1542;
inline constexpr std::uint32_t kMaxPayload = 1024 * 1024;
inline constexpr std::uint32_t kReplyHandled = 1;
inline constexpr std::uint32_t kReplyError = 0;
inline constexpr std::size_t kHeaderSize = 8;

struct Names {
  std::string lock;            // identifier + "-sim"
  std::string endpoint_class;  // identifier + "-sic": names the listening thread
  std::string endpoint;        // identifier + "-siw"
};
Names names(std::string_view identifier);

// What a second launch hands over.
struct Launch {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Launch&) const = default;
};

// The payload for a launch, its terminating NUL included.
std::string encode_payload(std::string_view cwd, const std::vector<std::string>& args);
// Header and payload.
std::string encode_message(std::uint32_t marker, std::string_view payload);
// Reads a payload: the bytes up to the first NUL (all of them without one),
// invalid UTF-8 replaced by U+FFFD, split at the first "|" into the working
// directory and then at every "|" into the arguments. Without "|" the whole
// text is the working directory and there are no arguments.
Launch decode_payload(std::string_view payload);

bool valid_utf8(std::string_view text);
// `text` with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// This process's launch: its working directory ("" when it cannot be read or
// is not UTF-8) and its arguments, program path first (/proc/self/cmdline).
Launch current_launch();

// The private per-user directory for the lock and the socket: the session's
// runtime directory (XDG_RUNTIME_DIR), else /run/user/<uid>, when it is a
// directory (not a link) of the user that nobody else may use; otherwise
// /tmp/gamebox-<uid>, created with mode 0700 and checked the same way; and
// when another user holds that name, "gamebox" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), created and checked the same way.
Result<std::string> runtime_directory();

// Where runtime_directory looks, in its order; the defaults come from the
// environment and the user id.
struct RuntimeRoots {
  std::optional<std::string> session;  // XDG_RUNTIME_DIR
  std::string run_user;                // /run/user/<uid>
  std::string tmp;                     // /tmp/gamebox-<uid>
  std::string cache;                   // the user's cache folder
};
RuntimeRoots default_runtime_roots();
Result<std::string> runtime_directory(const RuntimeRoots& roots);

}  // namespace host::services::single_instance
