// Semantic versions (SemVer 2.0.0): parsing, order and text form.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace host::semver {

class Version {
 public:
  // Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]". No leading "v", no blanks.
  // Errors name what is wrong ("unexpected end of input while parsing minor
  // version number", ...).
  static Result<Version> parse(std::string_view text);

  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // dot-separated identifiers

  std::string to_string() const;
  // Order: major, minor, patch numerically, then pre-release (a version
  // with one sorts below the same version without), then build metadata.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const;
};

}  // namespace host::semver
