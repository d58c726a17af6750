// URL patterns: init processing, compilation of the eight components and
// matching of URLs against them.
#include "host/urlpattern/urlpattern.h"

#include <array>
#include <charconv>
#include <utility>

#include "host/urlpattern/internal.h"

namespace host::urlpattern {

// Turns pattern text or a component dictionary into eight compiled matchers and runs URLs through
// them. Compilation passes through detail::process_init, which merges in a base URL, and then
// create, which fills absent components with "*" and builds this struct. Matching reduces a parsed
// URL, or an Init processed as a URL, to eight string views and gives each to the matcher at the
// same index. The struct is filled once in create and then shared as const between copies of a
// UrlPattern, so matching keeps its working data in locals.
struct UrlPattern::Impl {
  detail::Component protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

using detail::Component;
using detail::InitType;

// The index order is protocol, username, password, hostname, port, pathname, search, hash.
// kMembers, kResults, inputs_of and InitInputs::views must all keep it, since values are paired by
// position alone.
constexpr std::size_t kComponentCount = 8;
using ComponentInputs = std::array<std::string_view, kComponentCount>;

// Text taken from a base URL is literal, so in pattern mode it is escaped; otherwise a character
// with a meaning in pattern syntax would be compiled as syntax.
std::string escape_if_pattern(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return detail::escape_pattern_string(input);
}

// Decides whether process_init leaves a pathname alone or resolves it against the base path. In
// pattern mode an escaped slash ("\/") or a group that opens with a slash ("{/") also counts as
// absolute. An empty pathname is relative.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  if (input[0] == '\\' && input[1] == '/') return true;
  if (input[0] == '{' && input[1] == '/') return true;
  return false;
}

std::string host_of(const url::Url& u) {
  if (u.host_kind() == url::HostKind::None) return std::string();
  return u.record().host;
}

// Converts the strings of a caller's dictionary before process_init reads them. Absent fields stay
// absent rather than becoming empty, because process_init and create treat the two differently:
// absent may inherit from the base or become "*", while empty is a value of its own.
Init sanitized(const Init& init) {
  Init out;
  auto copy = [](const std::optional<std::string>& in, std::optional<std::string>& to) {
    if (in) to = detail::to_scalar_values(*in);
  };
  copy(init.protocol, out.protocol);
  copy(init.username, out.username);
  copy(init.password, out.password);
  copy(init.hostname, out.hostname);
  copy(init.port, out.port);
  copy(init.pathname, out.pathname);
  copy(init.search, out.search);
  copy(init.hash, out.hash);
  copy(init.base_url, out.base_url);
  return out;
}

const std::array<const Component UrlPattern::Impl::*, kComponentCount> kMembers = {
    &UrlPattern::Impl::protocol, &UrlPattern::Impl::username, &UrlPattern::Impl::password,
    &UrlPattern::Impl::hostname, &UrlPattern::Impl::port,     &UrlPattern::Impl::pathname,
    &UrlPattern::Impl::search,   &UrlPattern::Impl::hash};
const std::array<ComponentResult MatchResult::*, kComponentCount> kResults = {
    &MatchResult::protocol, &MatchResult::username, &MatchResult::password, &MatchResult::hostname,
    &MatchResult::port,     &MatchResult::pathname, &MatchResult::search,   &MatchResult::hash};

// Stops at the first component that fails. The null group pointer asks for no captures, which is
// the difference from exec_all.
bool match_all(const UrlPattern::Impl& impl, const ComponentInputs& inputs) {
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    if (!(impl.*kMembers[i]).match(inputs[i], nullptr)) return false;
  }
  return true;
}

// The result is returned only when all eight components match; a failure part way discards what
// was collected. Inputs and captures are copied into owned strings, so the result may outlive the
// URL and the port buffer that the views point into.
std::optional<MatchResult> exec_all(const UrlPattern::Impl& impl, const ComponentInputs& inputs) {
  MatchResult result;
  std::vector<std::optional<std::string_view>> groups;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const Component& component = impl.*kMembers[i];
    if (!component.match(inputs[i], &groups)) return std::nullopt;
    ComponentResult& out = result.*kResults[i];
    out.input = std::string(inputs[i]);
    const auto& names = component.group_names();
    // Names and captures are paired by position, and the loop stops at the shorter list. A group
    // that took no part in the match is still entered, with nullopt, so a caller can tell it from
    // a group that captured an empty string.
    for (std::size_t g = 0; g < names.size() && g < groups.size(); ++g) {
      out.groups[names[g]] = groups[g] ? std::optional<std::string>(std::string(*groups[g])) : std::nullopt;
    }
  }
  return result;
}

// Component inputs of a parsed URL; `port_buffer` holds the port digits.
ComponentInputs inputs_of(const url::Url& input, std::array<char, 8>& port_buffer) {
  // The views returned point into this record and into port_buffer, so both the URL and the buffer
  // must outlive them. The callers keep both in scope until matching is done.
  const url::Url::Record& r = input.record();
  std::string_view port;
  if (r.port) {
    // to_chars writes no terminator, so the view takes its length from the end pointer. Port 8080
    // gives four characters; a URL without a stored port gives an empty view, which a port pattern
    // of "" can match.
    auto [end, ec] = std::to_chars(port_buffer.data(), port_buffer.data() + port_buffer.size(), *r.port);
    if (ec == std::errc()) port = std::string_view(port_buffer.data(), static_cast<std::size_t>(end - port_buffer.data()));
  }
  const std::string_view host = r.host_kind == url::HostKind::None ? std::string_view() : std::string_view(r.host);
  return {r.scheme,
          r.username,
          r.password,
          host,
          port,
          r.path,
          r.query ? std::string_view(*r.query) : std::string_view(),
          r.fragment ? std::string_view(*r.fragment) : std::string_view()};
}

// Owns the processed strings that views() points into, so the object must stay alive while the
// views are in use. An absent field is seen as an empty string.
struct InitInputs {
  Init processed;
  ComponentInputs views() const {
    auto v = [](const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); };
    return {v(processed.protocol), v(processed.username), v(processed.password), v(processed.hostname),
            v(processed.port),     v(processed.pathname), v(processed.search),   v(processed.hash)};
  }
};

// A base that does not parse fails the whole input, even if the input is an absolute URL. Error
// messages are dropped, because the string forms of test and exec report a bad input simply as no
// match.
std::optional<url::Url> parse_input(std::string_view input, std::optional<std::string_view> base_url) {
  std::optional<url::Url> base;
  if (base_url) {
    auto parsed = url::Url::parse(detail::to_scalar_values(*base_url));
    if (!parsed) return std::nullopt;
    base = std::move(parsed.value());
  }
  // The base is passed by pointer into the local optional, which stays alive for the whole call.
  auto parsed = url::Url::parse(detail::to_scalar_values(input), base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(parsed.value());
}

// Last stage of each compile path. It expects an Init that process_init has handled in pattern
// mode, and returns the error of the first component that does not compile, prefixed with the
// component's name, as in "pathname: ...".
Result<UrlPattern> create(Init processed, Options options) {
  for (auto* field : {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
                      &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    // A component that is still absent matches anything. This must come before the code below,
    // which dereferences the optionals without a test. An empty string is left as it is.
    if (!*field) *field = std::string("*");
  }
  if (url::is_special_scheme(*processed.protocol)) {
    const auto default_port = url::default_port(*processed.protocol);
    if (default_port && *processed.port == std::to_string(*default_port)) processed.port = std::string();
  }

  auto impl = std::make_shared<UrlPattern::Impl>();
  auto compile = [](const std::string& text, detail::EncodingCallback encode, const detail::PatternOptions& o,
                    const char* what, Component& out) -> Status {
    auto c = Component::compile(text, encode, o);
    if (!c) return Error(std::string(what) + ": " + c.error().message);
    out = std::move(c.value());
    return {};
  };
  const auto defaults = detail::default_options();
  if (auto s = compile(*processed.protocol, detail::canonicalize_protocol, defaults, "protocol", impl->protocol); !s) {
    return s.error();
  }
  if (auto s = compile(*processed.username, detail::canonicalize_username, defaults, "username", impl->username); !s) {
    return s.error();
  }
  if (auto s = compile(*processed.password, detail::canonicalize_password, defaults, "password", impl->password); !s) {
    return s.error();
  }
  // The choice is made on the pattern text before compilation, because the encoder is handed to
  // the compiler and a bracketed IPv6 address needs a different one from a domain name.
  const detail::EncodingCallback host_encoding = detail::hostname_pattern_is_ipv6(*processed.hostname)
                                                     ? detail::canonicalize_ipv6_hostname
                                                     : detail::canonicalize_hostname;
  if (auto s = compile(*processed.hostname, host_encoding, detail::hostname_options(), "hostname", impl->hostname);
      !s) {
    return s.error();
  }
  if (auto s = compile(*processed.port, detail::canonicalize_port_pattern, defaults, "port", impl->port); !s) {
    return s.error();
  }
  // ignore_case reaches the pathname, search and hash only. The components above are compiled with
  // the options unchanged.
  auto compile_options = defaults;
  compile_options.ignore_case = options.ignore_case;
  // Needs impl->protocol to be compiled already, so the protocol has to stay ahead of the
  // pathname. If the protocol can match a special scheme, the path gets the pathname options and
  // encoder; otherwise it is treated as an opaque path, like the one in "data:text/plain".
  if (detail::protocol_matches_special_scheme(impl->protocol)) {
    auto path_options = detail::pathname_options();
    path_options.ignore_case = options.ignore_case;
    if (auto s = compile(*processed.pathname, detail::canonicalize_pathname, path_options, "pathname", impl->pathname);
        !s) {
      return s.error();
    }
  } else if (auto s = compile(*processed.pathname, detail::canonicalize_opaque_pathname, compile_options, "pathname",
                              impl->pathname);
             !s) {
    return s.error();
  }
  if (auto s = compile(*processed.search, detail::canonicalize_search, compile_options, "search", impl->search); !s) {
    return s.error();
  }
  if (auto s = compile(*processed.hash, detail::canonicalize_hash, compile_options, "hash", impl->hash); !s) {
    return s.error();
  }
  return UrlPattern(std::shared_ptr<const UrlPattern::Impl>(std::move(impl)));
}

Result<Init> parse_constructor(std::string_view pattern) {
  auto init = detail::parse_constructor_string(detail::to_scalar_values(pattern));
  if (!init) return init.error();
  return init;
}

}  // namespace

namespace detail {

// Pattern mode strips delimiters but leaves the text otherwise unencoded, since create's compile
// step applies the encoders. URL mode canonicalizes each given component here and returns the
// first error.
Result<Init> process_init(const Init& init, InitType type) {
  Init result;
  // In URL mode a component that is neither given nor inherited is matched as an empty string. In
  // pattern mode it stays absent, and create turns it into "*".
  if (type == InitType::Url) {
    for (auto* field : {&result.protocol, &result.username, &result.password, &result.hostname, &result.port,
                        &result.pathname, &result.search, &result.hash}) {
      *field = std::string();
    }
  }
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::Url::parse(*init.base_url);
    if (!parsed) return Error("invalid base URL \"" + *init.base_url + "\": " + parsed.error().message);
    base = std::move(parsed.value());
    const url::Url& b = *base;
    if (!init.protocol) result.protocol = escape_if_pattern(b.scheme(), type);
    // User name and password are never inherited in pattern mode, so a pattern built on a base
    // with credentials does not silently demand them; create gives them "*".
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = escape_if_pattern(b.username(), type);
    }
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password) {
      result.password = escape_if_pattern(b.password(), type);
    }
    if (!init.protocol && !init.hostname) result.hostname = escape_if_pattern(host_of(b), type);
    if (!init.protocol && !init.hostname && !init.port) {
      // A base without an explicit port sets "" rather than leaving the field absent, which create
      // would widen to "*" and so match any port.
      result.port = b.port_number() ? std::to_string(*b.port_number()) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = escape_if_pattern(b.record().path, type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = escape_if_pattern(b.query().value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = escape_if_pattern(b.fragment().value_or(std::string()), type);
    }
  }
  const bool pattern = type == InitType::Pattern;
  if (init.protocol) {
    std::string stripped = *init.protocol;
    // One trailing colon is accepted, so "https:" and "https" mean the same.
    if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
    if (pattern) {
      result.protocol = std::move(stripped);
    } else {
      auto c = canonicalize_protocol(stripped);
      if (!c) return c.error();
      result.protocol = std::move(c.value());
    }
  }
  if (init.username) {
    if (pattern) {
      result.username = *init.username;
    } else {
      auto c = canonicalize_username(*init.username);
      if (!c) return c.error();
      result.username = std::move(c.value());
    }
  }
  if (init.password) {
    if (pattern) {
      result.password = *init.password;
    } else {
      auto c = canonicalize_password(*init.password);
      if (!c) return c.error();
      result.password = std::move(c.value());
    }
  }
  if (init.hostname) {
    if (pattern) {
      result.hostname = *init.hostname;
    } else {
      auto c = canonicalize_hostname(*init.hostname);
      if (!c) return c.error();
      result.hostname = std::move(c.value());
    }
  }
  // Read after the protocol has been inherited or canonicalized, because the port and pathname
  // steps below depend on its final value in URL mode.
  const std::string protocol_string = result.protocol.value_or(std::string());
  if (init.port) {
    if (pattern) {
      result.port = *init.port;
    } else {
      auto c = canonicalize_port(*init.port, protocol_string);
      if (!c) return c.error();
      result.port = std::move(c.value());
    }
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // The base path is escaped before joining, so only the base part is made literal and the
      // caller's pathname keeps its pattern syntax. Everything after the last slash is replaced:
      // base path "/a/x" has its last slash at index 2, substr(0, 3) gives "/a/", and pathname "b"
      // becomes "/a/b".
      const std::string base_path = escape_if_pattern(base->record().path, type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (pattern) {
      result.pathname = std::move(pathname);
    } else {
      // An unknown protocol is handled like a special one, so the ordinary path rules apply unless
      // a non-special scheme is named.
      auto c = (protocol_string.empty() || url::is_special_scheme(protocol_string))
                   ? canonicalize_pathname(pathname)
                   : canonicalize_opaque_pathname(pathname);
      if (!c) return c.error();
      result.pathname = std::move(c.value());
    }
  }
  if (init.search) {
    std::string stripped = *init.search;
    if (!stripped.empty() && stripped.front() == '?') stripped.erase(0, 1);
    if (pattern) {
      result.search = std::move(stripped);
    } else {
      auto c = canonicalize_search(stripped);
      if (!c) return c.error();
      result.search = std::move(c.value());
    }
  }
  if (init.hash) {
    std::string stripped = *init.hash;
    if (!stripped.empty() && stripped.front() == '#') stripped.erase(0, 1);
    if (pattern) {
      result.hash = std::move(stripped);
    } else {
      auto c = canonicalize_hash(stripped);
      if (!c) return c.error();
      result.hash = std::move(c.value());
    }
  }
  return result;
}

}  // namespace detail

Result<UrlPattern> UrlPattern::compile(std::string_view pattern, std::optional<std::string_view> base_url,
                                       Options options) {
  auto init = parse_constructor(pattern);
  if (!init) return init.error();
  // Tested on the parsed text before the base is attached, since without either a protocol or a
  // base there is nothing to resolve the pattern against.
  if (!base_url && !init->protocol) {
    return Error("invalid pattern \"" + std::string(pattern) + "\": a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = detail::to_scalar_values(*base_url);
  auto processed = detail::process_init(init.value(), InitType::Pattern);
  if (!processed) return processed.error();
  return create(std::move(processed.value()), options);
}

Result<UrlPattern> UrlPattern::compile(const Init& init, Options options) {
  auto processed = detail::process_init(sanitized(init), InitType::Pattern);
  if (!processed) return processed.error();
  return create(std::move(processed.value()), options);
}

// These getters return references into the shared compiled state, so some copy of the pattern must
// outlive their use. The text can differ from what was passed in: an omitted component may read
// "*", and a default port reads "".
const std::string& UrlPattern::protocol() const { return impl_->protocol.pattern_string(); }
const std::string& UrlPattern::username() const { return impl_->username.pattern_string(); }
const std::string& UrlPattern::password() const { return impl_->password.pattern_string(); }
const std::string& UrlPattern::hostname() const { return impl_->hostname.pattern_string(); }
const std::string& UrlPattern::port() const { return impl_->port.pattern_string(); }
const std::string& UrlPattern::pathname() const { return impl_->pathname.pattern_string(); }
const std::string& UrlPattern::search() const { return impl_->search.pattern_string(); }
const std::string& UrlPattern::hash() const { return impl_->hash.pattern_string(); }

bool UrlPattern::has_regexp_groups() const {
  for (const auto member : kMembers) {
    if (((*impl_).*member).has_regexp_groups()) return true;
  }
  return false;
}

// The buffer lives in this frame because the port view points into it; it must not move into
// inputs_of.
bool UrlPattern::test(const url::Url& input) const {
  std::array<char, 8> port_buffer{};
  return match_all(*impl_, inputs_of(input, port_buffer));
}

std::optional<MatchResult> UrlPattern::exec(const url::Url& input) const {
  std::array<char, 8> port_buffer{};
  return exec_all(*impl_, inputs_of(input, port_buffer));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  auto url = parse_input(input, base_url);
  return url && test(*url);
}

std::optional<MatchResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base_url) const {
  auto url = parse_input(input, base_url);
  if (!url) return std::nullopt;
  return exec(*url);
}

// Matches a dictionary directly, without building a URL. The fields are canonicalized in URL mode,
// and a field or base URL that is refused there counts as no match.
std::optional<MatchResult> UrlPattern::exec(const Init& input) const {
  auto processed = detail::process_init(sanitized(input), InitType::Url);
  if (!processed) return std::nullopt;
  // Named rather than temporary, to keep the strings behind the views alive until exec_all has
  // copied them.
  InitInputs inputs{std::move(processed.value())};
  return exec_all(*impl_, inputs.views());
}

Result<UrlPattern> compile_permission_pattern(std::string_view text) {
  auto init = parse_constructor(text);
  if (!init) return init.error();
  // No base URL can be supplied here, so the protocol has to come from the text itself.
  if (!init->protocol) {
    return Error("invalid permission pattern \"" + std::string(text) + "\": it must be an absolute URL pattern");
  }
  // Complete the pattern: an absent or empty path, or the path "/", and an
  // absent or empty query or fragment match anything.
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = std::string("*");
  if (!init->search || init->search->empty()) init->search = std::string("*");
  if (!init->hash || init->hash->empty()) init->hash = std::string("*");
  auto processed = detail::process_init(init.value(), InitType::Pattern);
  if (!processed) return processed.error();
  return create(std::move(processed.value()), Options{});
}

}  // namespace host::urlpattern
