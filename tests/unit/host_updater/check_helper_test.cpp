// The update check helper's protocol, and what the game box makes of a helper
// that cannot be started, fails, or answers something it should not. (The
// real helper against a real server is in http_test.cpp, next to the same
// checks made in process.)
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/updater/check_helper_client.h"
#include "updater_support.h"

namespace {

using namespace host::updater;
using namespace host::updater::detail;
using namespace updater_test;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Takes requests and answers through the CBOR encoding and back, then alters valid encoded maps to
// get input that the decoders must refuse. The client tests pass fetch_with_helper shell scripts
// in place of the helper; the last test runs the program that check_helper_program() names. This
// request serves all but that last one. Its limits are all different numbers, so two fields
// swapped in the encoding would show, and its headers include non-ASCII text, quotes and an empty
// value.
ManifestRequest sample_request() {
  ManifestRequest r;
  r.url = "https://updates.example/pc/latest.json?v=1.0.6";
  r.headers = {{"User-Agent", "updater-client/2.9.0"}, {"X-Text", "岚岫 \"q\""}, {"Empty", ""}};
  r.ca_bundle = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  r.limits.max_redirects = 3;
  r.limits.max_manifest_bytes = 12345;
  r.limits.low_speed_bytes = 7;
  r.limits.low_speed_time = std::chrono::seconds(11);
  r.limits.connect_timeout = std::chrono::seconds(13);
  return r;
}

TEST(CheckHelperProtocol, RequestsAndAnswersComeBackAsTheyWere) {
  const ManifestRequest in = sample_request();
  auto out = decode_request(encode_request(in));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->url, in.url);
  EXPECT_EQ(out->headers, in.headers);
  EXPECT_EQ(out->ca_bundle, in.ca_bundle);
  EXPECT_EQ(out->limits.max_redirects, 3);
  EXPECT_EQ(out->limits.max_manifest_bytes, 12345u);
  EXPECT_EQ(out->limits.low_speed_bytes, 7);
  EXPECT_EQ(out->limits.low_speed_time, std::chrono::seconds(11));
  EXPECT_EQ(out->limits.connect_timeout, std::chrono::seconds(13));

  // The body with a NUL inside is given its length, 4; without it the string would end after two
  // bytes.
  const struct {
    HttpOutcome::Kind kind;
    long status;
    std::string error;
    std::string body;
  } answers[] = {
      {HttpOutcome::Kind::Done, 200, "", "{\"version\": \"1.0.7\"}"},
      // Bytes that are not UTF-8 cross unchanged.
      {HttpOutcome::Kind::Done, 200, "", std::string("\xff\xfe\0\x80", 4)},
      {HttpOutcome::Kind::Done, 204, "", ""},
      {HttpOutcome::Kind::RequestFailed, 0, "error sending request for url (https://x.test/): refused", ""},
      {HttpOutcome::Kind::BodyFailed, 200, "error reading response body from url (https://x.test/): cut", ""},
  };
  for (const auto& a : answers) {
    ManifestAnswer answer;
    answer.outcome.kind = a.kind;
    answer.outcome.head.status = a.status;
    answer.outcome.error = a.error;
    answer.body = a.body;
    // The bound of 100 is well above the longest body here, 20 bytes, so no row can fail for its
    // size.
    auto back = decode_answer(encode_answer(answer), 100);
    ASSERT_TRUE(back.ok()) << a.error << ": " << back.error().message;
    EXPECT_EQ(back->outcome.kind, a.kind);
    EXPECT_EQ(back->outcome.head.status, a.status);
    EXPECT_EQ(back->outcome.error, a.error);
    EXPECT_EQ(back->body, a.body);
  }
}

TEST(CheckHelperProtocol, AnythingElseIsRefused) {
  auto cbor = [](const json& doc) { return json::to_cbor(doc); };
  // The altered requests start from this valid one and differ from it in one place, so a refusal
  // can be put down to that change.
  json request = json::from_cbor(encode_request(sample_request()));
  auto without = [&](const char* key) {
    json copy = request;
    copy.erase(key);
    return copy;
  };
  auto with_limit = [&](const char* key, const json& value) {
    json copy = request;
    copy["limits"][key] = value;
    return copy;
  };
  json bad_header = request;
  bad_header["headers"] = json::array({json::array({"only a name"})});
  const std::vector<std::uint8_t> garbage = {0xff, 0x00, 0x13};
  // Taken as seconds, 100000000 is a little over three years: a well-formed number, refused for
  // its range.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } requests[] = {
      {"not CBOR", garbage},
      {"not a map", cbor(json::array({1, 2}))},
      {"no url", cbor(without("url"))},
      {"no roots", cbor(without("ca"))},
      {"no limits", cbor(without("limits"))},
      {"a header that is not a pair", cbor(bad_header)},
      {"a negative time", cbor(with_limit("connect_timeout", -1))},
      {"a time of years", cbor(with_limit("low_speed_time", 100000000))},
      {"a limit that is text", cbor(with_limit("max_manifest_bytes", "16"))},
      {"larger than a request may be", std::vector<std::uint8_t>(kMaxRequestBytes + 1, 0x60)},
  };
  for (const auto& r : requests) EXPECT_FALSE(decode_request(r.bytes).ok()) << r.what;

  ManifestAnswer sample;
  sample.body = "0123456789";
  json answer = json::from_cbor(encode_answer(sample));
  json kind3 = answer;
  kind3["kind"] = 3;
  // Bodies travel as CBOR byte strings, since they need not be UTF-8. The same ten characters as a
  // text string are another CBOR type.
  json body_text = answer;
  body_text["body"] = "0123456789";
  json no_status = answer;
  no_status.erase("status");
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // The bound counts the body alone, not the encoded answer around it: the ten-byte sample is
    // refused at 9 and taken at 10.
    std::uint64_t max_body;
  } answers[] = {
      {"not CBOR", garbage, 100},
      {"empty", {}, 100},
      {"an unknown kind", cbor(kind3), 100},
      {"a body given as text", cbor(body_text), 100},
      {"no status", cbor(no_status), 100},
      {"a body over the bound", encode_answer(sample), 9},
  };
  for (const auto& a : answers) EXPECT_FALSE(decode_answer(a.bytes, a.max_body).ok()) << a.what;
  EXPECT_TRUE(decode_answer(encode_answer(sample), 10).ok()) << "a body at the bound is taken";
}

// Helpers that misbehave: each gives a failed request naming the URL and the
// reason, and the game box goes on.
TEST(CheckHelperClient, AHelperThatMisbehavesIsAFailedRequest) {
  TempDir dir;
  auto script = [&](const char* name, const std::string& body) {
    const fs::path path = dir.path() / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  ManifestAnswer big;
  big.outcome.head.status = 200;
  big.body = std::string(5000, 'x');
  // The two calls make two temporaries that live until the end of the statement, so data() stays
  // valid while the string copies from it. Both encode the same answer, so the size of one fits
  // the other.
  write_file(dir.path() / "big.cbor", std::string(reinterpret_cast<const char*>(encode_answer(big).data()),
                                                   encode_answer(big).size()));
  ManifestRequest request = sample_request();
  // The 5000-byte body is over this limit, but the answer is still read whole and refused by the
  // body check. The endless answer meets a different bound, the one on the whole output.
  request.limits.max_manifest_bytes = 4096;

  // `cat >/dev/null` takes in the request first, so those rows test just the ending or the answer.
  // "early" leaves it unread and exits with 0: the empty output is what gets reported, and a pipe
  // closed under the writer must not show up as some other error.
  const struct {
    const char* what;
    fs::path helper;
    std::string reason;
  } cases[] = {
      {"missing", dir.path() / "nothing-here", "the update check helper " + (dir.path() / "nothing-here").string() +
                                                   " could not be started: No such file or directory"},
      {"ends with an error", script("fails", "cat >/dev/null; exit 3"),
       "the update check helper failed (exit status 3)"},
      {"killed", script("killed", "cat >/dev/null; kill -9 $$"), "the update check helper failed (ended by signal 9)"},
      {"ends without reading", script("early", "exit 0"), "the update check helper's answer is unreadable"},
      {"answers garbage", script("garbage", "cat >/dev/null; echo not cbor"),
       "the update check helper's answer is unreadable"},
      {"answers a body over the manifest limit", script("big", "cat >/dev/null; cat " + sh(dir.path() / "big.cbor")),
       "the update check helper's answer is unreadable: the body is larger than 4096 bytes"},
      {"answers without end", script("endless", "cat >/dev/null; yes"), "the update check helper's answer is too large"},
  };
  for (const auto& c : cases) {
    // Failures come back inside the answer, not as a Result, with the same kind and opening words
    // as the refused connection in the round-trip test.
    const ManifestAnswer answer = fetch_with_helper(c.helper, request);
    EXPECT_EQ(answer.outcome.kind, HttpOutcome::Kind::RequestFailed) << c.what;
    EXPECT_THAT(answer.outcome.error, StartsWith("error sending request for url (" + request.url + "): " + c.reason))
        << c.what;
    EXPECT_TRUE(answer.body.empty()) << c.what;
  }
}

// A request that the real helper cannot read ends it with 2 and no answer.
TEST(CheckHelperClient, TheRealHelperRefusesARequestItCannotRead) {
  TempDir dir;
  const fs::path input = dir.path() / "request";
  write_file(input, "not a request");
  const int status = run(sh(check_helper_program()) + " < " + sh(input) + " > " + sh(dir.path() / "out"));
  // run() gives a wait status, not an exit code; WEXITSTATUS has a meaning only once WIFEXITED
  // holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(read_file(dir.path() / "out"), "");
}

}  // namespace
