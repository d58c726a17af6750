// The basic URL parser, the URL serialiser and the component getters and
// setters.
#include "host/url/url.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/url/url_internal.h"

namespace host::url {
namespace {

using detail::append_encoded;
using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// States of the machine in Parser::run(). Each pass of its loop shows one byte to the current
// state; a state that wants the next state to see the same byte steps the position back first.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// StateOverride added without a mapping.
State to_state(StateOverride s) {
  switch (s) {
    case StateOverride::SchemeStart: return State::SchemeStart;
    case StateOverride::Host: return State::Host;
    case StateOverride::Hostname: return State::Hostname;
    case StateOverride::Port: return State::Port;
    case StateOverride::PathStart: return State::PathStart;
    case StateOverride::OpaquePath: return State::OpaquePath;
    case StateOverride::Query: return State::Query;
    case StateOverride::Fragment: return State::Fragment;
  }
  return State::SchemeStart;
}

// Lies outside 0..255, the range of real input bytes, so a NUL byte in the input is not mistaken
// for the end.
constexpr int kEof = -1;

bool includes_credentials(const Url::Record& url) { return !url.username.empty() || !url.password.empty(); }

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Whether s[from..] starts with a Windows drive letter followed by the end or
// by one of "/\?#".
bool starts_with_windows_drive_letter(std::string_view s, std::ptrdiff_t from) {
  // The position may be the end of the input, as when FileSlash meets kEof. The check also
  // guarantees the two bytes that substr and the drive letter test need.
  if (from < 0 || static_cast<std::size_t>(from) + 2 > s.size()) return false;
  const std::string_view rest = s.substr(static_cast<std::size_t>(from));
  if (!is_windows_drive_letter(rest.substr(0, 2))) return false;
  // "C:" and "C:/x" qualify, while "C:x" does not because 'x' is an ordinary segment character.
  if (rest.size() == 2) return true;
  const char c = rest[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || detail::ascii_iequals(s, "%2e"); }
// A dot may be written as "%2e" in either case, so ".%2E" is also a double dot. The possible
// spellings are 2, 4 or 6 bytes long, which lets the size pick the comparisons.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return detail::ascii_iequals(s, ".%2e") || detail::ascii_iequals(s, "%2e.");
    case 6: return detail::ascii_iequals(s, "%2e%2e");
    default: return false;
  }
}

// The first path segment of a (non-opaque) serialised path.
std::string_view first_segment(const std::string& path) {
  // Without this check substr(1) would throw on an empty string.
  if (path.empty()) return {};
  const std::size_t end = path.find('/', 1);
  // The path starts with '/', so the segment begins at index 1: for "/C:/dir" the next slash is at
  // 3 and the length is 2, giving "C:". The view points into the caller's string and must not
  // outlive it.
  return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Drops the last segment with its slash: "/a/b" becomes "/a" and "/a" becomes empty. A non-empty
// path must contain a '/', otherwise rfind gives npos and erase throws, so opaque paths must not
// be passed in.
void shorten_path(Url::Record& url) {
  if (url.path.empty()) return;
  // A file path that consists of just a drive letter, such as "/C:", is left whole, so ".." cannot
  // climb above the drive.
  if (url.scheme == "file" && url.path.find('/', 1) == std::string::npos &&
      is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  url.path.erase(url.path.rfind('/'));
}

// Kind and text change together: href() decides on "//" from the kind and then prints the text.
void set_host(Url::Record& url, detail::ParsedHost&& host) {
  url.host_kind = host.kind;
  url.host = std::move(host.text);
}

// Runs one parse over one input, either of a whole URL or, with a state override, of a single
// component of an existing record. It writes into the record as it goes, so after a failure the
// record may be half changed and the caller has to discard it.
class Parser {
 public:
  // The input, record and base are held by view, reference and pointer, so they must outlive the
  // parser.
  Parser(std::string_view raw, Url::Record& url, const Url::Record* base, std::optional<State> state_override)
      : raw_(raw), url_(url), base_(base), override_(state_override) {}

  Status run() {
    prepare_input();
    // Signed, because the position p can be -1 for a moment when a state steps back from the first
    // byte or restarts the input.
    const auto n = static_cast<std::ptrdiff_t>(in_.size());
    State state = override_ ? *override_ : State::SchemeStart;
    const bool so = override_.has_value();
    std::string buffer;
    // These live across passes and states. A password separator found before one '@' still holds
    // for the text before a later '@'.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Caches whether url_.scheme is special and has to be refreshed wherever the scheme is
    // assigned. With an override it starts from the existing record's scheme.
    bool special = is_special_scheme(url_.scheme);
    std::ptrdiff_t p = 0;
    auto at = [this, n](std::ptrdiff_t i) -> int {
      return i >= 0 && i < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
    };
    // Appends the run of bytes from p on that `plain` accepts (c, the byte
    // at p, is known to be accepted) and leaves p on the last of them: the
    // states below do per byte what this does for a run.
    auto take_run = [this, n, &p](std::string& out, auto plain) {
      // The byte at p counts as accepted already. If the run covers 3 to 6, end stops at 7, four
      // bytes are appended and p becomes 6, so the loop's ++p moves on to 7.
      std::ptrdiff_t end = p + 1;
      while (end < n && plain(static_cast<unsigned char>(in_[static_cast<std::size_t>(end)]))) ++end;
      out.append(in_, static_cast<std::size_t>(p), static_cast<std::size_t>(end - p));
      p = end - 1;
    };

    // The increment also runs after a state has stepped back, so "--p" means that the next state
    // sees the same byte. A break inside the switch leaves the switch, not this loop.
    for (;; ++p) {
      const int c = at(p);
      switch (state) {
        case State::SchemeStart:
          if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
            buffer.push_back(ascii_lower(static_cast<char>(c)));
            state = State::Scheme;
          } else if (!so) {
            state = State::NoScheme;
            --p;
          } else {
            return fail("invalid scheme");
          }
          break;

        case State::Scheme:
          if (c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)) ||
                            c == '+' || c == '-' || c == '.')) {
            buffer.push_back(ascii_lower(static_cast<char>(c)));
          } else if (c == ':') {
            if (so) {
              // These three refusals return success with the URL unchanged, so the status alone
              // does not tell a caller whether the scheme was replaced; set_protocol() compares
              // schemes for that reason. A special scheme cannot become a non-special one or the
              // reverse.
              if (special != is_special_scheme(buffer)) return {};
              // File URLs carry no credentials or port, so a URL that has either cannot turn into
              // one.
              if ((includes_credentials(url_) || url_.port) && buffer == "file") return {};
              if (url_.scheme == "file" && url_.host_kind == HostKind::Empty) return {};
            }
            url_.scheme = buffer;
            special = is_special_scheme(url_.scheme);
            if (so) {
              // A stored port can become the default of the new scheme: "http" with port 443
              // changed to "https" must lose the port to stay normalised.
              if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
              return {};
            }
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::File;
            } else if (special && base_ != nullptr && base_->scheme == url_.scheme) {
              // With a base of the same special scheme, "http:x" is treated as relative to that
              // base instead of naming a host.
              state = State::SpecialRelativeOrAuthority;
            } else if (special) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p + 1) == '/') {
              state = State::PathOrAuthority;
              ++p;
            } else {
              // Nothing slash-like follows the colon, as in "mailto:x". The path is then one plain
              // string without segments, and the path setters and host setters refuse to touch it.
              url_.opaque_path = true;
              url_.path.clear();
              state = State::OpaquePath;
            }
          } else if (!so) {
            buffer.clear();
            state = State::NoScheme;
            // The text was no scheme after all, as in "foo/bar", where '/' ends the attempt. The
            // loop's ++p turns -1 into 0 and NoScheme reads the input again from its first byte.
            p = -1;
          } else {
            return fail("invalid scheme");
          }
          break;

        case State::NoScheme:
          if (base_ == nullptr) return fail("relative URL without a base");
          // An opaque path has no segments to resolve against, so a fragment is the one thing that
          // can be added to such a base.
          if (base_->opaque_path && c != '#') return fail("relative URL against a base URL with an opaque path");
          if (base_->opaque_path) {
            url_.scheme = base_->scheme;
            special = is_special_scheme(url_.scheme);
            url_.path = base_->path;
            url_.opaque_path = true;
            url_.query = base_->query;
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (base_->scheme != "file") {
            state = State::Relative;
            --p;
          } else {
            state = State::File;
            --p;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(p + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            // Both slashes are used up here: this step passes the first and the loop's ++p the
            // second.
            ++p;
          } else {
            state = State::Relative;
            --p;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::Relative:
          // The base is non-null here: NoScheme has checked it, and SpecialRelativeOrAuthority is
          // entered only with a base.
          url_.scheme = base_->scheme;
          special = is_special_scheme(url_.scheme);
          if (c == '/' || (special && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            // Everything but the fragment is inherited first, then the branches below drop what
            // the input replaces. An empty input drops nothing more and yields the base without
            // its fragment.
            url_.username = base_->username;
            url_.password = base_->password;
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            url_.port = base_->port;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
              url_.query.emplace();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query.reset();
              // Replaces the last segment of the base path: "c" against "/a/b" shortens it to
              // "/a", and the Path state then appends "/c".
              shorten_path(url_);
              state = State::Path;
              --p;
            }
          }
          break;

        case State::RelativeSlash:
          if (special && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            // A single leading slash keeps the base's authority but not its path, which stays
            // empty so that Path builds it anew from the root.
            url_.username = base_->username;
            url_.password = base_->password;
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            url_.port = base_->port;
            state = State::Path;
            --p;
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(p + 1) == '/') {
            ++p;
          } else {
            --p;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          // Any number of further slashes or backslashes is swallowed before the authority starts.
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;

        case State::Authority:
          if (c == '@') {
            // An earlier '@' turned out to belong to the credentials. For "a@b@h" the second '@'
            // finds "b" in the buffer and makes it "%40b", which is added to the "a" already
            // stored.
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // The first colon separates the username from the password and is not stored; later
              // ones are password text, so "u:p:q" has the password part "p:q" before encoding.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password : url_.username, static_cast<unsigned char>(b),
                             EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return fail("empty host (nothing after the credentials)");
            p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            // The run stops at a backslash whatever the scheme. If the URL is not special, the
            // next pass enters this branch again with the backslash as an accepted first byte.
            take_run(buffer, [](unsigned char b) { return b != '@' && b != '/' && b != '?' && b != '#' && b != '\\'; });
          }
          break;

        case State::Host:
        case State::Hostname:
          // File URLs follow their own host rules, so a host override on one is handed over with
          // the same byte.
          if (so && url_.scheme == "file") {
            --p;
            state = State::FileHost;
          } else if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail("empty host");
            // The host name setter fails on a colon outside brackets, and parse_with_override()
            // then leaves the record as it was.
            if (so && *override_ == State::Hostname) return fail("a host name cannot have a port");
            auto host = detail::parse_host_record(buffer, !special);
            if (!host) return fail(host.error().message);
            set_host(url_, std::move(*host));
            buffer.clear();
            // A Host override does not return here but goes on, so "example.com:81" sets both host
            // and port.
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --p;
            if (special && buffer.empty()) return fail("empty host");
            // Credentials and a port need a host, so an override that would empty it returns
            // success and leaves the host alone.
            if (so && buffer.empty() && (includes_credentials(url_) || url_.port)) return {};
            auto host = detail::parse_host_record(buffer, !special);
            if (!host) return fail(host.error().message);
            set_host(url_, std::move(*host));
            buffer.clear();
            state = State::PathStart;
            // Returning before PathStart keeps the existing path out of reach of a host override.
            if (so) return {};
          } else if (c == '[' || c == ']') {
            // Between brackets a colon belongs to the address, as in "[::1]", and does not start a
            // port.
            inside_brackets = c == '[';
            buffer.push_back(static_cast<char>(c));
          } else {
            take_run(buffer, [](unsigned char b) {
              return b != ':' && b != '/' && b != '?' && b != '#' && b != '\\' && b != '[' && b != ']';
            });
          }
          break;

        case State::Port:
          if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
            // With an override any non-digit ends the number instead of failing, so setting the
            // port to "8080abc" stores 8080.
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || so) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Tested after each digit, so the value never exceeds 65535 * 10 + 9 = 655359 and
                // a long run of digits cannot wrap around 32 bits.
                if (port > 65535) return fail("invalid port number (out of range)");
              }
              const auto value = static_cast<std::uint16_t>(port);
              if (default_port(url_.scheme) == value) {
                url_.port.reset();
              } else {
                url_.port = value;
              }
              buffer.clear();
              if (so) return {};
            }
            if (so) return fail("invalid port number");
            state = State::PathStart;
            --p;
          } else {
            return fail("invalid port number");
          }
          break;

        case State::File:
          url_.scheme = "file";
          special = true;
          url_.host_kind = HostKind::Empty;
          url_.host.clear();
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base_ != nullptr && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
              url_.query.emplace();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query.reset();
              if (!starts_with_windows_drive_letter(in_, p)) {
                shorten_path(url_);
              } else {
                url_.path.clear();
              }
              state = State::Path;
              --p;
            }
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base_ != nullptr && base_->scheme == "file") {
              url_.host_kind = base_->host_kind;
              url_.host = base_->host;
              if (!starts_with_windows_drive_letter(in_, p) && !base_->opaque_path) {
                const std::string_view first = first_segment(base_->path);
                if (is_normalized_windows_drive_letter(first)) {
                  url_.path.push_back('/');
                  url_.path.append(first);
                }
              }
            }
            state = State::Path;
            --p;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (!so && is_windows_drive_letter(buffer)) {
              // The drive letter stays in the buffer and becomes the first
              // path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host_kind = HostKind::Empty;
              url_.host.clear();
              if (so) return {};
              state = State::PathStart;
            } else {
              auto host = detail::parse_host_record(buffer, !special);
              if (!host) return fail(host.error().message);
              if (host->text == "localhost") {
                host->kind = HostKind::Empty;
                host->text.clear();
              }
              set_host(url_, std::move(*host));
              if (so) return {};
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::PathStart:
          if (special) {
            state = State::Path;
            if (c != '/' && c != '\\') --p;
          } else if (!so && c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (!so && c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p;
          } else if (so && url_.host_kind == HostKind::None) {
            url_.path.push_back('/');
          }
          break;

        case State::Path:
          if (c == kEof || c == '/' || (special && c == '\\') || (!so && (c == '?' || c == '#'))) {
            const bool slash = c == '/' || (special && c == '\\');
            if (is_double_dot(buffer)) {
              shorten_path(url_);
              // A dot segment at the end leaves a trailing slash: "/a/b/.." shortens "/a/b" to
              // "/a" and then becomes "/a/".
              if (!slash) url_.path.push_back('/');
            } else if (is_single_dot(buffer)) {
              if (!slash) url_.path.push_back('/');
            } else {
              // A drive letter is normalised from "C|" to "C:" only as the first segment, the one
              // place where shorten_path() looks for it.
              if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              // The slash goes in front of each segment, so a non-opaque path that is not empty
              // starts with '/'. first_segment() and shorten_path() depend on this.
              url_.path.push_back('/');
              url_.path += buffer;
            }
            buffer.clear();
            if (c == '?') {
              url_.query.emplace();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            }
          } else if (c != '\\' && !detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::Path)) {
            // The run does not name '?' and '#'; it stops at them because the Path encode set
            // contains both.
            take_run(buffer, [](unsigned char b) {
              return b != '/' && b != '\\' && !detail::in_encode_set(b, EncodeSet::Path);
            });
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c == ' ') {
            const int next = at(p + 1);
            // Spaces stay as they are except one directly before '?' or '#', which is encoded so
            // that the path does not end in a bare space if the query or fragment is removed
            // later.
            if (next == '?' || next == '#') {
              url_.path += "%20";
            } else {
              url_.path.push_back(' ');
            }
          } else if (c != kEof) {
            append_encoded(url_.path, static_cast<unsigned char>(c), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (!url_.query) url_.query.emplace();
          // The query setter treats '#' as data to be encoded; in a full parse it starts the
          // fragment.
          if ((!so && c == '#') || c == kEof) {
            if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            }
          } else {
            const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
            if (detail::in_encode_set(static_cast<unsigned char>(c), set)) {
              append_encoded(*url_.query, static_cast<unsigned char>(c), set);
            } else {
              take_run(*url_.query, [set](unsigned char b) { return !detail::in_encode_set(b, set); });
            }
          }
          break;

        case State::Fragment:
          if (!url_.fragment) url_.fragment.emplace();
          if (c == kEof) break;
          if (detail::in_encode_set(static_cast<unsigned char>(c), EncodeSet::Fragment)) {
            append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
          } else {
            take_run(*url_.fragment, [](unsigned char b) { return !detail::in_encode_set(b, EncodeSet::Fragment); });
          }
          break;
      }
      // Ends the loop once a state has handled kEof. A state that stepped back at the end has p at
      // n - 1, so its successor still gets to see kEof.
      if (p >= n) break;
    }
    return {};
  }

 private:
  // Replaces ill-formed UTF-8 with U+FFFD (the input becomes a string of
  // scalar values before the parser sees it, so bytes on either side of a
  // tab or newline never join), trims leading and trailing C0 controls and
  // spaces (full parses only) and removes tabs and newlines.
  void prepare_input() {
    // Declared outside the if because v may view it until the copy loop is done.
    std::string valid;
    std::string_view v = raw_;
    if (!detail::is_valid_utf8(v)) {
      valid = detail::to_valid_utf8(v);
      v = valid;
    }
    // Setter input is not trimmed, so a leading space in a new fragment is kept as data.
    if (!override_) {
      while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
      while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
    }
    in_.reserve(v.size());
    for (char c : v)
      if (c != '\t' && c != '\n' && c != '\r') in_.push_back(c);
  }

  // Quotes the input as the caller passed it, not the cleaned copy in in_.
  Status fail(std::string_view why) const {
    return make_error("invalid URL " + detail::quoted(raw_) + ": " + std::string(why));
  }

  std::string_view raw_;
  std::string in_;
  Url::Record& url_;
  const Url::Record* base_;
  std::optional<State> override_;
};

}  // namespace

// Compares exactly, so the scheme must be in lower case already, as the Scheme state stores it.
bool is_special_scheme(std::string_view scheme) {
  switch (scheme.size()) {
    case 2: return scheme == "ws";
    case 3: return scheme == "ftp" || scheme == "wss";
    case 4: return scheme == "http" || scheme == "file";
    case 5: return scheme == "https";
    default: return false;
  }
}

// "file" is special but has no default port. The empty result compares unequal to any port number.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Works on a copy and commits it only on success, so a failed setter leaves the record untouched.
// Success does not prove a change, since some refusals in the parser also return success.
Status parse_with_override(std::string_view input, Url::Record& record, StateOverride state) {
  Url::Record copy = record;
  Parser parser(input, copy, nullptr, to_state(state));
  Status status = parser.run();
  if (status) record = std::move(copy);
  return status;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  Record record;
  Parser parser(input, record, base != nullptr ? &base->r_ : nullptr, std::nullopt);
  Status status = parser.run();
  if (!status) return status.error();
  return Url(std::move(record));
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base);
  if (!base_url) return make_error("invalid base URL: " + base_url.error().message);
  // The base lives only until this returns, which is enough because the parser copies the parts it
  // needs into the new record.
  return parse(input, &*base_url);
}

std::string Url::href() const {
  std::string out;
  // The extra 16 bytes cover the separators and port: ':' and "//", ':' and '@', ':' with up to
  // five digits, '?' and '#' come to 13.
  out.reserve(r_.scheme.size() + r_.username.size() + r_.password.size() + r_.host.size() + r_.path.size() +
              (r_.query ? r_.query->size() : 0) + (r_.fragment ? r_.fragment->size() : 0) + 16);
  out += r_.scheme;
  out.push_back(':');
  if (r_.host_kind != HostKind::None) {
    out += "//";
    if (includes_credentials(r_)) {
      out += r_.username;
      if (!r_.password.empty()) {
        out.push_back(':');
        out += r_.password;
      }
      out.push_back('@');
    }
    out += r_.host;
    if (r_.port) {
      out.push_back(':');
      out += std::to_string(*r_.port);
    }
  } else if (!r_.opaque_path && r_.path.size() > 1 && r_.path[0] == '/' && r_.path[1] == '/') {
    // Without a host, a path such as "//x" would be read back as an authority. Written as
    // "foo:/.//x", it parses to the same path again because the single dot segment is dropped.
    out += "/.";
  }
  out += r_.path;
  // A query that is present but empty still writes its '?', and likewise a fragment its '#',
  // whereas search() and hash() return an empty string for both cases.
  if (r_.query) {
    out.push_back('?');
    out += *r_.query;
  }
  if (r_.fragment) {
    out.push_back('#');
    out += *r_.fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (r_.scheme == "blob") {
    auto inner = parse(r_.path);
    if (inner && (inner->r_.scheme == "http" || inner->r_.scheme == "https")) return inner->origin();
    return "null";
  }
  if (r_.scheme == "http" || r_.scheme == "https" || r_.scheme == "ws" || r_.scheme == "wss" ||
      r_.scheme == "ftp") {
    std::string out = r_.scheme;
    out += "://";
    out += r_.host;
    if (r_.port) {
      out.push_back(':');
      out += std::to_string(*r_.port);
    }
    return out;
  }
  return "null";
}

std::string Url::protocol() const {
  std::string out = r_.scheme;
  out.push_back(':');
  return out;
}
std::string Url::username() const { return r_.username; }
std::string Url::password() const { return r_.password; }

std::string Url::host() const {
  if (r_.host_kind == HostKind::None) return "";
  std::string out = r_.host;
  if (r_.port) {
    out.push_back(':');
    out += std::to_string(*r_.port);
  }
  return out;
}

std::string Url::hostname() const { return r_.host; }
std::string Url::port() const { return r_.port ? std::to_string(*r_.port) : std::string(); }
std::string Url::pathname() const { return r_.path; }
namespace {

std::string prefixed(char prefix, const std::optional<std::string>& part) {
  std::string out;
  if (part && !part->empty()) {
    out.reserve(part->size() + 1);
    out.push_back(prefix);
    out += *part;
  }
  return out;
}

}  // namespace

std::string Url::search() const { return prefixed('?', r_.query); }
std::string Url::hash() const { return prefixed('#', r_.fragment); }

const std::string& Url::scheme() const { return r_.scheme; }
HostKind Url::host_kind() const { return r_.host_kind; }
// Also empty when the URL named its scheme's default port, because the parser does not store that.
std::optional<std::uint16_t> Url::port_number() const { return r_.port; }
const std::optional<std::string>& Url::query() const { return r_.query; }
const std::optional<std::string>& Url::fragment() const { return r_.fragment; }
bool Url::is_special() const { return is_special_scheme(r_.scheme); }
bool Url::has_opaque_path() const { return r_.opaque_path; }

std::optional<std::string> Url::domain() const {
  if (r_.host_kind == HostKind::Domain) return r_.host;
  return std::nullopt;
}

// Setters ----------------------------------------------------------------

namespace {

// A URL whose host is null or empty, or whose scheme is "file", has no
// username, password or port.
bool cannot_have_credentials_or_port(const Url::Record& r) {
  return r.host_kind == HostKind::None || r.host_kind == HostKind::Empty || r.scheme == "file";
}

}  // namespace

bool Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The Scheme state finishes at a colon, so one is added for a bare "https". If the value has its
  // own, parsing returns at that first one and ignores the rest.
  input.push_back(':');
  if (!parse_with_override(input, r_, StateOverride::SchemeStart)) return false;
  // The parser drops tabs and newlines from its input before anything else.
  std::string wanted;
  for (char c : value.substr(0, value.find(':')))
    if (c != '\t' && c != '\n' && c != '\r') wanted.push_back(ascii_lower(c));
  // Catches refusals that the parser reports as success: setting "foo" on an http URL leaves
  // "http", which differs from the wanted "foo".
  return r_.scheme == wanted;
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(r_)) return false;
  r_.username = percent_encode(value, EncodeSet::Userinfo);
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(r_)) return false;
  r_.password = percent_encode(value, EncodeSet::Userinfo);
  return true;
}

bool Url::set_host(std::string_view value) {
  if (r_.opaque_path) return false;
  return parse_with_override(value, r_, StateOverride::Host).ok();
}

bool Url::set_hostname(std::string_view value) {
  if (r_.opaque_path) return false;
  return parse_with_override(value, r_, StateOverride::Hostname).ok();
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_credentials_or_port(r_)) return false;
  // An empty value removes the port. The parser would reject it for having no digits, so it is
  // handled beforehand.
  if (value.empty()) {
    r_.port.reset();
    return true;
  }
  return parse_with_override(value, r_, StateOverride::Port).ok();
}

bool Url::set_pathname(std::string_view value) {
  if (r_.opaque_path) return false;
  Record copy = r_;
  // The Path state appends to what is there, so the old path must go first. This happens on a
  // copy, so a failed parse keeps the old path.
  copy.path.clear();
  if (!parse_with_override(value, copy, StateOverride::PathStart)) return false;
  r_ = std::move(copy);
  return true;
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    r_.query.reset();
    return true;
  }
  // One leading '?' is optional. The value "?" alone leaves a query that is present but empty,
  // unlike an empty value, which removes it.
  if (value.front() == '?') value.remove_prefix(1);
  Record copy = r_;
  copy.query.emplace();
  if (!parse_with_override(value, copy, StateOverride::Query)) return false;
  r_ = std::move(copy);
  return true;
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    r_.fragment.reset();
    return true;
  }
  if (value.front() == '#') value.remove_prefix(1);
  Record copy = r_;
  // Starts from an empty fragment because the Fragment state appends, and would otherwise extend
  // the old text.
  copy.fragment.emplace();
  if (!parse_with_override(value, copy, StateOverride::Fragment)) return false;
  r_ = std::move(copy);
  return true;
}

}  // namespace host::url
