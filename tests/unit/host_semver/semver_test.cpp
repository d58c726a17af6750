/*
 * Checks how version texts are parsed, refused, ordered and written back. Tables of texts go
 * through Version::parse; accepted ones are compared part by part and must give back the same
 * text, and refused ones must name the reason. The ordering tests turn their texts into values
 * with one helper and compare the values with each other. A failing row is named by its own text
 * through SCOPED_TRACE.
 */
#include "host/semver/semver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::semver::Version;
using ::testing::HasSubstr;

// For texts that are expected to parse. A refusal is recorded as a failure, but the test goes on
// with a default version, so later mismatches in the same test may only follow from the first one.
Version parsed(std::string_view text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Version{};
}

// The identifiers of pre and build are the texts between the dots, so "build.007" is {"build",
// "007"} with its zeros kept.
struct ParseCase {
  const char* text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre, build;
};

// The largest major number here, 18446744073709551615, is 2^64 - 1; one more is refused in the
// table of errors. A numeric pre-release identifier has no such limit because it is kept as text.
// In "1.2.3-a-b+c-d" only the first '-' separates; the later ones belong to the identifiers.
TEST(SemverParse, ReadsEveryPart) {
  const ParseCase cases[] = {
      {"1.0.6", 1, 0, 6, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.2.3-alpha", 1, 2, 3, {"alpha"}, {}},
      {"1.2.3-alpha.1.x-y", 1, 2, 3, {"alpha", "1", "x-y"}, {}},
      {"1.2.3-0", 1, 2, 3, {"0"}, {}},
      {"1.2.3-0a.--", 1, 2, 3, {"0a", "--"}, {}},
      {"1.2.3+build.007", 1, 2, 3, {}, {"build", "007"}},
      {"1.2.3-rc.1+exp.sha.5114f85", 1, 2, 3, {"rc", "1"}, {"exp", "sha", "5114f85"}},
      {"1.2.3-a-b+c-d", 1, 2, 3, {"a-b"}, {"c-d"}},
      {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1, {}, {}},
      {"1.2.3-123456789012345678901234567890", 1, 2, 3, {"123456789012345678901234567890"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Version::parse(c.text);
    // Has to be fatal, since the lines below read through r. It ends the whole test, so the rows
    // after a refused one are not tried.
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->major, c.major);
    EXPECT_EQ(r->minor, c.minor);
    EXPECT_EQ(r->patch, c.patch);
    EXPECT_EQ(r->pre, c.pre);
    EXPECT_EQ(r->build, c.build);
    EXPECT_EQ(r->to_string(), c.text);  // the text form gives back the input
  }
}

// message_part is a piece of the expected message; nullptr marks a text that must be accepted.
struct ErrorCase {
  const char* text;
  const char* message_part;
};

// Offsets count bytes from 0: in "1..0" the second dot is at offset 2. A space or a byte outside
// ASCII is shown as a hexadecimal byte, so a two-byte letter after "1.0.0-" is reported by its
// first byte, 0xc3 at offset 6.
TEST(SemverParse, RefusesMalformedTextsWithAClearReason) {
  const ErrorCase cases[] = {
      {"", "empty string"},
      {"1", "unexpected end of input after major version number"},
      {"1.0", "unexpected end of input after minor version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"1..0", "unexpected character '.' at offset 2 while parsing minor version number"},
      {"v1.0.0", "unexpected character 'v' at offset 0 while parsing major version number"},
      {" 1.0.0", "unexpected character byte 0x20 at offset 0 while parsing major version number"},
      {"1.0.0 ", "unexpected character byte 0x20 at offset 5 after patch version number"},
      {"1.0.0.0", "unexpected character '.' at offset 5 after patch version number"},
      {"1,0,0", "unexpected character ',' at offset 1 after major version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.01", "invalid leading zero in patch version number"},
      {"1.0.0-", "unexpected end of input while parsing pre-release identifier"},
      {"1.0.0-01", "invalid leading zero in numeric pre-release identifier \"01\""},
      {"1.0.0-a.00", "invalid leading zero in numeric pre-release identifier \"00\""},
      {"1.0.0-a..b", "empty identifier segment in pre-release"},
      {"1.0.0-+b", "empty identifier segment in pre-release"},
      {"1.0.0-a_b", "unexpected character '_' at offset 7 while parsing pre-release identifier"},
      {"1.0.0-\xc3\xa9", "unexpected character byte 0xc3 at offset 6 while parsing pre-release identifier"},
      {"1.0.0+", "unexpected end of input while parsing build metadata identifier"},
      {"1.0.0+a..b", "empty identifier segment in build metadata"},
      {"1.0.0+a+b", "unexpected character '+' at offset 7 while parsing build metadata identifier"},
      {"1.0.0+a-", nullptr},  // valid: '-' is an identifier character
      {"18446744073709551616.0.0", "major version number is too large"},
      {"1.99999999999999999999.0", "minor version number is too large"},
      {"1.0.184467440737095516150", "patch version number is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = Version::parse(c.text);
    if (c.message_part == nullptr) {
      EXPECT_TRUE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, HasSubstr(c.message_part));
  }
}

// The chain goes further than the precedence rules of Semantic Versioning, which ignore build
// metadata: here "1.0.0" is lower than "1.0.0+0", and "1.0.0+1" lower than "1.0.0+01". That keeps
// the order in step with ==, which tells such versions apart.
TEST(SemverOrder, FollowsThePrecedenceChainOfTheStandard) {
  // Each text is strictly lower than the next one.
  const std::vector<std::string> chain = {
      "0.9.99",         "1.0.0-0",         "1.0.0-2",       "1.0.0-10",     "1.0.0-alpha",
      "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",     "1.0.0",           "1.0.0+0",       "1.0.0+1",      "1.0.0+01",
      "1.0.0+a",        "1.0.0+a.b",       "1.0.1-alpha",   "1.0.1",        "1.1.0",
      "1.10.0",         "2.0.0",           "10.0.0",        "18446744073709551615.0.0",
  };
  std::vector<Version> versions;
  for (const auto& text : chain) versions.push_back(parsed(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      SCOPED_TRACE(chain[i] + " vs " + chain[j]);
      // The indexes give the expected answer, so all 24 x 24 pairs are checked, in both directions
      // and each version with itself. A new text must go in at its exact place in the chain.
      EXPECT_EQ(versions[i] <=> versions[j], i <=> j);
      EXPECT_EQ(versions[i] == versions[j], i == j);
    }
  }
}

// The right-hand number is beyond 64 bits, and a comparison as text would put it first because '1'
// comes before '9'.
TEST(SemverOrder, NumericIdentifiersCompareByValueWithoutLimit) {
  EXPECT_LT(parsed("1.0.0-99999999999999999999"), parsed("1.0.0-100000000000000000000"));
  // A numeric identifier is lower than one with a letter, however long the number is.
  EXPECT_LT(parsed("1.0.0-99999999999999999999999"), parsed("1.0.0-a"));
  EXPECT_LT(parsed("1.0.0-A"), parsed("1.0.0-a"));  // ASCII order
  // '-' is 0x2d and '0' is 0x30, so "a-" comes first.
  EXPECT_LT(parsed("1.0.0-a-"), parsed("1.0.0-a0"));
}

TEST(SemverOrder, EqualTextsAreEqualVersions) {
  for (const char* text : {"1.0.6", "1.2.3-rc.1+build.5", "0.0.0+007"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsed(text), parsed(text));
    EXPECT_EQ(parsed(text) <=> parsed(text), std::strong_ordering::equal);
  }
  // Same value, written differently: not equal, but adjacent.
  EXPECT_NE(parsed("1.0.0+7"), parsed("1.0.0+07"));
  // The value decides first, and leading zeros only break a tie: 7 and 07 are both seven, so +07
  // falls between +7 and +8.
  EXPECT_LT(parsed("1.0.0+7"), parsed("1.0.0+07"));
  EXPECT_LT(parsed("1.0.0+07"), parsed("1.0.0+8"));
}

// The fields can be set without parsing. Minor is left at its default 0, which gives "3.0.12", and
// the text built from the parts must parse back to an equal version.
TEST(SemverText, DefaultVersionAndPartsJoin) {
  Version v;
  EXPECT_EQ(v.to_string(), "0.0.0");
  v.major = 3;
  v.patch = 12;
  v.pre = {"beta", "2"};
  v.build = {"x"};
  EXPECT_EQ(v.to_string(), "3.0.12-beta.2+x");
  EXPECT_EQ(parsed(v.to_string()), v);
}

}  // namespace
