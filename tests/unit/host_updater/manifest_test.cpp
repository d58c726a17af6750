// Update manifest decoding, dates, and the newer-release decision.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater_support.h"

namespace {

using namespace host::updater;
using host::Error;
using host::Result;
using host::Status;
using testing::StartsWith;

// These two members carry neither braces nor a trailing comma, because `single` splices them in
// after its own head.
constexpr const char* kUrlSig = R"("url": "https://dl.example.test/box.exe", "signature": "c2ln")";

// The head must be one or more complete members without a trailing comma. The head `"version":
// "1.0.7"` gives `{"version": "1.0.7", "url": ..., "signature": ...}`. A head that brings its own
// `url` makes that key appear twice, which the duplicate-field case below relies on.
std::string single(const std::string& head) { return "{" + head + ", " + kUrlSig + "}"; }

// Every body in the table must be refused with the given message. Order shows too: a body with
// neither `url` nor `signature` is reported for `url`, so that field has to be checked first. A
// null field counts as one that was not set.
TEST(DecodeManifest, Errors) {
  const std::string date_prefix = "invalid value for `pub_date`: ";
  const struct {
    std::string body;
    std::string error;
    // Set where a reason follows the fixed part of the message. The table then pins the prefix and
    // leaves the wording of the reason open.
    bool prefix_only = false;
  } cases[] = {
      {R"({"version": "1.0.7", "url": "https://dl.example.test/box.exe"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.7", "signature": "c2ln"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.7"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.7", "url": null, "signature": "c2ln"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.7", "url": "https://dl.example.test/box.exe", "signature": null})",
       "the `signature` field was not set on the updater response"},
      {single(R"("version": "1.0.7", "pub_date": "2024-13-01T00:00:00Z")"), date_prefix, true},
      {single(R"("version": "1.0.7", "pub_date": "yesterday")"), date_prefix, true},
      {single(R"("notes": "n")"), "missing field `version`"},
      {single(R"("version": 107)"), "invalid type for `version`: expected a string"},
      {single(R"("version": "1.0.7", "notes": 5)"), "invalid type for `notes`: expected a string"},
      {single(R"("version": "1.0.7", "version": "1.0.8")"), "duplicate field `version`"},
      {single(R"("name": "1.0.7", "version": "1.0.8")"), "duplicate field `version`"},
      {single(R"("version": "1.0.7", "notes": "a", "notes": "b")"), "duplicate field `notes`"},
      {single(R"("version": "1.0.7", "url": "https://x.test/")"), "duplicate field `url`"},
      {R"({"version": "1.0.7", "platforms": {
           "windows-x86_64": {"url": "https://dl.example.test/a.exe", "signature": "a"},
           "windows-x86_64": {"url": "https://dl.example.test/b.exe", "signature": "b"}}})",
       "duplicate platform `windows-x86_64` in `platforms`"},
      {R"({"version": "1.0.7", "platforms": {
           "linux-x86_64": {"url": "https://dl.example.test/a", "signature": "a", "signature": "b"}}})",
       "duplicate field `signature` in platform `linux-x86_64`"},
      {R"({"version": "1.0.7", "platforms": {"windows-x86_64": {"url": "https://dl.example.test/a.exe"}}})",
       "missing field `signature` of platform `windows-x86_64`"},
      {R"({"version": "1.0.7", "platforms": {"windows-x86_64": {"signature": "a"}}})",
       "missing field `url` of platform `windows-x86_64`"},
      {R"({"version": "1.0.7", "platforms": {"windows-x86_64": {"url": "/relative.exe", "signature": "a"}}})",
       "invalid value for `url` of platform `windows-x86_64`: ", true},
      {R"({"version": "1.0.7", "url": "no scheme here", "signature": "a"})", "invalid value for `url`: ", true},
      {R"({"version": "1.0.7", "platforms": ["windows-x86_64"]})", "invalid type for `platforms`: expected an object"},
      {R"({"version": "1.0.7", "platforms": {"windows-x86_64": "https://x.test/"}})",
       "invalid type for platform `windows-x86_64`: expected an object"},
      {R"(["1.0.7"])", "invalid type: expected the update manifest to be a JSON object"},
      {R"({"version": )", "the update manifest is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto m = decode_manifest(c.body);
    // This has to be an ASSERT, since the lines after it read the error, which exists only in a
    // failed result.
    ASSERT_FALSE(m.ok()) << c.body;
    if (c.prefix_only) {
      EXPECT_THAT(m.error().message, StartsWith(c.error)) << c.body;
      // A message made of the bare prefix would satisfy StartsWith, so the length check demands at
      // least one character more.
      EXPECT_GT(m.error().message.size(), c.error.size()) << "a reason follows";
    } else {
      EXPECT_EQ(m.error().message, c.error) << c.body;
    }
  }
}

// The expected text comes from the version parser itself. The test therefore holds that
// `decode_manifest` hands the parser's message on unchanged, and a rewording in the parser does
// not break it.
TEST(DecodeManifest, VersionErrorIsTheVersionReadersMessage) {
  for (const char* bad : {"1.0", "one", "1.0.7.1", "v"}) {
    // A leading `v` is taken off before the comparison, as decoding does. The input "v" thus
    // becomes an empty string, and the parser's message for empty input is the one expected.
    const auto expected = host::semver::Version::parse(std::string_view(bad).substr(bad[0] == 'v' ? 1 : 0));
    ASSERT_FALSE(expected.ok()) << bad;
    auto m = decode_manifest(single(std::string(R"("version": ")") + bad + "\""));
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.error().message, expected.error().message) << bad;
  }
}

// The date keeps its fraction and offset as written, so decoding checks the text without
// normalising it. The key `a` occurs twice inside an unknown member and decoding still succeeds:
// the duplicate rule does not reach into unknown members.
TEST(DecodeManifest, SinglePlatformForm) {
  auto m = decode_manifest(
      R"({"version": "v1.0.7", "notes": "Fixes", "pub_date": "2024-02-29T12:30:00.5+08:00",
          "url": "https://dl.example.test/box.exe", "signature": "c2ln", "unknown": {"a": 1, "a": 2}})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->version, updater_test::version("1.0.7"));
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-02-29T12:30:00.5+08:00");
  // The two optionals tell which form the manifest had: here `single` is filled and `platforms` is
  // empty.
  EXPECT_FALSE(m->platforms.has_value());
  ASSERT_TRUE(m->single.has_value());
  EXPECT_EQ(m->single->url.href(), "https://dl.example.test/box.exe");
  EXPECT_EQ(m->single->signature, "c2ln");
  // Of the two values for `a`, the later one is kept in the raw JSON.
  EXPECT_EQ(m->raw["unknown"]["a"], 2);
}

// `name` is accepted in place of `version`, and all leading `v` characters are dropped, so
// "vvv1.0.7" reads as 1.0.7. Giving both names at once is an error, as the table in Errors shows.
TEST(DecodeManifest, NameForVersionAndEveryLeadingV) {
  for (const char* head : {R"("name": "1.0.7")", R"("version": "vvv1.0.7")", R"("name": "v1.0.7")"}) {
    auto m = decode_manifest(single(head));
    ASSERT_TRUE(m.ok()) << head << ": " << m.error().message;
    EXPECT_EQ(m->version, updater_test::version("1.0.7")) << head;
    // Absent optional fields must stay empty optionals, which is different from holding an empty
    // string.
    EXPECT_FALSE(m->notes.has_value());
    EXPECT_FALSE(m->pub_date.has_value());
  }
}

TEST(DecodeManifest, PlatformFormIgnoresTopLevelUrl) {
  auto m = decode_manifest(R"({"version": "1.0.7", "platforms": {
      "windows-x86_64": {"url": "https://dl.example.test/w.exe", "signature": "dw=="},
      "darwin-aarch64": {"url": "https://dl.example.test/m.tar.gz", "signature": "bQ=="}}})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  ASSERT_TRUE(m->platforms.has_value());
  EXPECT_FALSE(m->single.has_value());
  ASSERT_EQ(m->platforms->size(), 2u);
  // Copying into a map makes the checks independent of the order of the entries. URL and signature
  // are joined with a space so that one comparison covers both. A missing key would yield an empty
  // string here and fail the comparison.
  std::map<std::string, std::string> urls;
  for (const auto& [key, entry] : *m->platforms) urls[key] = entry.url.href() + " " + entry.signature;
  EXPECT_EQ(urls["windows-x86_64"], "https://dl.example.test/w.exe dw==");
  EXPECT_EQ(urls["darwin-aarch64"], "https://dl.example.test/m.tar.gz bQ==");
}

TEST(Rfc3339, AcceptsAndRefuses) {
  // The edges of the accepted range: a leap day in 2024, lower-case `t` and `z`, second 60 as a
  // leap second, nine fraction digits, an offset with half an hour, and year 1.
  for (const char* good : {"2024-02-29T12:30:00Z", "2023-01-01t00:00:00z", "2023-12-31T23:59:60Z",
                           "2023-06-01T08:00:00.123456789+08:00", "2023-06-01T08:00:00-05:30", "0001-01-01T00:00:00Z"})
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  // Each entry breaks one rule close to an accepted value. 1900 is divisible by 100 but not by
  // 400, so it has no 29 February. Second 61 is too high where 60 passes, a dot needs digits after
  // it, an offset needs its colon and an hour below 24, and nothing may follow the `Z`.
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-00-10T00:00:00Z",
        "2023-04-31T00:00:00Z", "2023-01-01 00:00:00Z", "2023-01-01T24:00:00Z", "2023-01-01T00:60:00Z",
        "2023-01-01T00:00:61Z", "2023-01-01T00:00:00", "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00+0800",
        "2023-01-01T00:00:00+24:00", "2023-01-01T00:00:00Z ", "23-01-01T00:00:00Z", "2023-01-01", ""}) {
    const Status s = check_rfc3339(bad);
    ASSERT_FALSE(s.ok()) << bad;
    // The same text goes through the manifest as well, which must put its prefix before the
    // checker's own reason. The empty string is in the list, so an empty `pub_date` is an error
    // and is not treated as absent.
    auto m = decode_manifest(single(std::string(R"("version": "1.0.7", "pub_date": ")") + bad + "\""));
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.error().message, "invalid value for `pub_date`: " + s.error().message);
  }
}

// Target and architecture stay at their defaults. The platform tests below count on those defaults
// giving the key `windows-x86_64`.
UpdaterConfig config_at(const char* current) {
  UpdaterConfig cfg;
  cfg.inputs.current_version = updater_test::version(current);
  cfg.inputs.app_name = "TestBox";
  return cfg;
}

TEST(SelectRelease, NewerBySemanticVersionOrder) {
  const struct {
    const char* offered;
    bool newer;
  } cases[] = {
      {"v1.0.7", true},        {"1.0.7", true},   {"1.0.6", false},  {"1.0.7-beta.1", true},
      {"1.0.6-beta.1", false}, {"1.0.5", false},  {"1.0.10", true},  {"2.0.0-alpha", true},
      {"0.9.9", false},        {"1.1.0", true},
  };
  const UpdaterConfig cfg = config_at("1.0.6");
  for (const auto& c : cases) {
    auto m = decode_manifest(single(std::string(R"("version": ")") + c.offered + "\""));
    ASSERT_TRUE(m.ok()) << c.offered << ": " << m.error().message;
    auto r = select_release(*m, cfg);
    ASSERT_TRUE(r.ok()) << c.offered << ": " << r.error().message;
    // There are two layers: the result says whether the selection worked, and the optional inside
    // says whether there is an update. An older or equal version is a success with an empty
    // optional.
    EXPECT_EQ(r->has_value(), c.newer) << c.offered;
  }
}

TEST(SelectRelease, RecordFields) {
  const std::string body = R"({"version": "v1.0.7", "notes": "N", "pub_date": "2024-01-02T03:04:05Z",
      "platforms": {"windows-x86_64": {"url": "https://dl.example.test/w.exe", "signature": "c2ln"},
                    "linux-x86_64": {"url": "https://dl.example.test/l", "signature": "bA=="}}})";
  auto m = decode_manifest(body);
  ASSERT_TRUE(m.ok()) << m.error().message;
  UpdaterConfig cfg = config_at("1.0.6");
  cfg.settings.pubkey = "the key";
  auto r = select_release(*m, cfg);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  // The first star opens the result and the second the optional. The reference points into `r`, so
  // `r` has to stay alive while the fields are read.
  const UpdateRecord& rec = **r;
  // The record holds the parsed version written out again, so the `v` of the manifest is gone.
  EXPECT_EQ(rec.version, "1.0.7");
  EXPECT_EQ(rec.current_version, "1.0.6");
  EXPECT_EQ(rec.notes, "N");
  EXPECT_EQ(rec.date, "2024-01-02T03:04:05Z");
  EXPECT_EQ(rec.target, "windows-x86_64");
  EXPECT_EQ(rec.download_url.href(), "https://dl.example.test/w.exe");
  EXPECT_EQ(rec.signature, "c2ln");
  // The raw JSON is the whole manifest, including the platform that was not chosen. Comparing
  // parsed values keeps whitespace and key order out of it.
  EXPECT_EQ(rec.raw_json, nlohmann::json::parse(body));
  EXPECT_EQ(rec.config.settings.pubkey, "the key");
}

// The version decides before the platform is looked up. The same lack of a Windows entry is an
// error for 1.0.7 and goes unnoticed for 1.0.6, so users who are up to date see no failure.
TEST(SelectRelease, MissingPlatformKey) {
  auto newer = decode_manifest(R"({"version": "1.0.7", "platforms": {
      "linux-x86_64": {"url": "https://dl.example.test/l", "signature": "bA=="}}})");
  ASSERT_TRUE(newer.ok());
  auto r = select_release(*newer, config_at("1.0.6"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the platform `windows-x86_64` was not found on the response `platforms` object");

  // Not newer: no update and no error, whatever the platforms hold.
  auto same = decode_manifest(R"({"version": "1.0.6", "platforms": {
      "linux-x86_64": {"url": "https://dl.example.test/l", "signature": "bA=="}}})");
  ASSERT_TRUE(same.ok());
  auto none = select_release(*same, config_at("1.0.6"));
  ASSERT_TRUE(none.ok()) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // The key is made of the configured target and architecture.
  UpdaterConfig linux_cfg = config_at("1.0.6");
  // Only the target changes. With the default architecture the key becomes `linux-x86_64`, which
  // the manifest that failed above does contain.
  linux_cfg.target = "linux";
  auto found = select_release(*newer, linux_cfg);
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->download_url.href(), "https://dl.example.test/l");
}

}  // namespace
