// URL parsing and serialisation after the WHATWG URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host::url {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
 public:
  // Parses `input` against an optional base URL (the basic URL parser without
  // a state override). The error message says what is wrong.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static Result<Url> parse(std::string_view input, std::string_view base);

  // Component getters of the URL Standard's API.
  std::string href() const;      // the serialisation
  std::string origin() const;    // "null" for opaque origins
  std::string protocol() const;  // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // host and ":port" when a port is set
  std::string hostname() const;  // serialised host ("[::1]" for IPv6)
  std::string port() const;      // "" when none
  std::string pathname() const;
  std::string search() const;    // "?query" or "" when the query is null or empty
  std::string hash() const;      // "#fragment" or "" when null or empty

  // Setters of the URL Standard's API. A value that the setter rejects leaves
  // the URL unchanged, as in the API; the result says whether it was accepted.
  bool set_protocol(std::string_view value);
  bool set_username(std::string_view value);
  bool set_password(std::string_view value);
  bool set_host(std::string_view value);
  bool set_hostname(std::string_view value);
  bool set_port(std::string_view value);
  bool set_pathname(std::string_view value);
  bool set_search(std::string_view value);
  bool set_hash(std::string_view value);

  // Raw parts.
  const std::string& scheme() const;             // without ":"
  HostKind host_kind() const;
  std::optional<std::uint16_t> port_number() const;
  const std::optional<std::string>& query() const;     // without "?"; nullopt when null
  const std::optional<std::string>& fragment() const;  // without "#"; nullopt when null
  bool is_special() const;
  bool has_opaque_path() const;
  // The host name when the host is a domain; nullopt for IP addresses, opaque,
  // empty and absent hosts.
  std::optional<std::string> domain() const;

  // Internal record; public so that the parser can fill it.
  struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;
    std::string host;  // serialised host
    std::optional<std::uint16_t> port;
    bool opaque_path = false;
    std::string path;  // serialised path ("/a/b" or the opaque path)
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  explicit Url(Record r) : r_(std::move(r)) {}
  const Record& record() const { return r_; }

 private:
  Record r_;
};

// States of the basic URL parser that may be given as a state override.
enum class StateOverride { SchemeStart, Host, Hostname, Port, PathStart, OpaquePath, Query, Fragment };

// Runs the basic URL parser over `input` with a state override, changing
// `record` in place (the setters and URL pattern canonicalisation use it). An
// error means the parser returned failure; `record` is then left unchanged.
// Notes: for Query and Fragment set the query/fragment to "" first (as the
// setters do); for PathStart empty the path first.
Status parse_with_override(std::string_view input, Url::Record& record, StateOverride state);

// Percent-encode sets of the URL Standard. (For the form-urlencoded set a
// space becomes "%20" here; the form serialiser's "+" is the caller's business.)
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
std::string percent_encode(std::string_view input, EncodeSet set);
std::string percent_decode(std::string_view input);

// Host parser (domain to ASCII, IPv4, IPv6, opaque hosts); serialised result.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace host::url
