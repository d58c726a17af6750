// Canonicalization of component texts, as the URL parser would store them.
//
// Each function does what the URL parser does for one component when it runs
// on a dummy "https://dummy.invalid/" URL with a state override: the parser's
// states for host, port, path, query and fragment are reproduced here on top
// of the URL module's host parser and percent-encoder.
#include <string>
#include <vector>

#include "host/url/url.h"
#include "host/urlpattern/internal.h"

namespace host::urlpattern::detail {

namespace {

// The URL parser drops ASCII tab and newline everywhere.
std::string without_tab_newline(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::Url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return Error("invalid protocol \"" + std::string(value) + "\"");
  return parsed->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  const std::string input = without_tab_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  for (char c : input) {
    if (c == ':' && !inside_brackets) {
      return Error("invalid hostname \"" + std::string(value) + "\": a hostname must not contain \":\"");
    }
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer.push_back(c);
  }
  if (buffer.empty()) return Error("invalid hostname \"" + std::string(value) + "\": the host is empty");
  auto host = url::parse_host(buffer, /*is_opaque=*/false);
  if (!host) return Error("invalid hostname \"" + std::string(value) + "\": " + host.error().message);
  return std::move(host.value());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return Error("invalid IPv6 hostname \"" + std::string(value) + "\"");
    }
    result.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  const std::string input = without_tab_newline(value);
  // Leading digits make the port; with a state override the parser stops at
  // the first other character.
  std::size_t end = 0;
  while (end < input.size() && input[end] >= '0' && input[end] <= '9') ++end;
  if (end == 0) return Error("invalid port \"" + std::string(value) + "\"");
  unsigned long port = 0;
  for (std::size_t i = 0; i < end; ++i) {
    port = port * 10 + static_cast<unsigned long>(input[i] - '0');
    if (port > 65535) return Error("invalid port \"" + std::string(value) + "\": out of range");
  }
  if (protocol) {
    const auto default_port = url::default_port(*protocol);
    if (default_port && *default_port == port) return std::string();
  }
  return std::to_string(port);
}

Result<std::string> canonicalize_port_pattern(std::string_view value) { return canonicalize_port(value, std::nullopt); }

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  const std::string input = without_tab_newline(modified);

  // Path start state of a special URL: a leading "/" or "\" is a separator.
  std::size_t i = 0;
  if (i < input.size() && (input[i] == '/' || input[i] == '\\')) ++i;
  std::vector<std::string> path;
  std::string raw;
  for (;; ++i) {
    const bool eof = i >= input.size();
    const char c = eof ? '\0' : input[i];
    if (eof || c == '/' || c == '\\') {
      const std::string buffer = url::percent_encode(raw, url::EncodeSet::Path);
      raw.clear();
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (eof) path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (eof) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      if (eof) break;
      continue;
    }
    raw.push_back(c);
  }
  std::string result;
  for (const std::string& segment : path) {
    result += '/';
    result += segment;
  }
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  std::string input = without_tab_newline(value);
  // The opaque path ends where a query or fragment begins; a space right
  // before that point is encoded so that it survives.
  const std::size_t end = input.find_first_of("?#");
  bool trailing_space = false;
  if (end != std::string::npos) {
    input.resize(end);
    if (!input.empty() && input.back() == ' ') {
      input.pop_back();
      trailing_space = true;
    }
  }
  std::string result = url::percent_encode(input, url::EncodeSet::C0Control);
  if (trailing_space) result += "%20";
  return result;
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(without_tab_newline(value), url::EncodeSet::SpecialQuery);
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(without_tab_newline(value), url::EncodeSet::Fragment);
}

}  // namespace host::urlpattern::detail
