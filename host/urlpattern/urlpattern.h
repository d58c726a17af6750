// URL patterns after the WHATWG URL Pattern Standard.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/url/url.h"

namespace host::urlpattern {

// The component dictionary form (URLPatternInit).
struct Init {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

struct ComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};
struct MatchResult {
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

struct Options {
  bool ignore_case = false;
};

class UrlPattern {
 public:
  // Constructor-string form, with an optional base URL.
  static Result<UrlPattern> compile(std::string_view pattern, std::optional<std::string_view> base_url = std::nullopt,
                                    Options options = {});
  // Component dictionary form.
  static Result<UrlPattern> compile(const Init& init, Options options = {});

  // The component pattern strings after compilation (as the standard's getters).
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  bool test(const url::Url& input) const;
  std::optional<MatchResult> exec(const url::Url& input) const;
  // Standard test()/exec() over a string input with an optional base (an
  // input that does not parse does not match).
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<MatchResult> exec(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<MatchResult> exec(const Init& input) const;

  struct Impl;
  explicit UrlPattern(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<const Impl> impl_;  // compiled once, shared by copies
};

// The form the permission table uses: a constructor string whose absent or
// empty path, or path "/", becomes "*", and whose absent or empty query and
// fragment become "*"; everything else follows the standard.
Result<UrlPattern> compile_permission_pattern(std::string_view text);

}  // namespace host::urlpattern
