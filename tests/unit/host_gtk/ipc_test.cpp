// The page <-> native protocol of the GTK backend: request parsing, answers,
// page attribution and the local-pages origin.
#include <gtest/gtest.h>

#include "host/gtk/ipc.h"

#include <optional>
#include <string>
#include <vector>

namespace host::gtk {
namespace {

// A request text and what must be read from it. The last two fields matter only for valid
// requests; the default payload is an empty object, which is what a missing or null payload has to
// turn into.
struct RequestCase {
  const char* name;
  std::string text;
  nlohmann::json id;          // expected id (null when unknown)
  const char* error;          // expected error, nullptr when valid
  const char* cmd = "";
  nlohmann::json payload = nlohmann::json::object();
};

class ParseRequest : public ::testing::TestWithParam<RequestCase> {};

// The id is compared before the outcome is looked at, because a refused request must still carry
// its id where one can be found. Otherwise the page could not match the error to its waiting call.
TEST_P(ParseRequest, ReadsOrRefuses) {
  const RequestCase& c = GetParam();
  IpcRequest r = parse_request(c.text);
  EXPECT_EQ(r.id, c.id);
  if (c.error) {
    ASSERT_TRUE(r.error.has_value());
    // Every refusal shares this prefix, so the cases list only the part that differs.
    EXPECT_EQ(*r.error, std::string("malformed command message: ") + c.error);
  } else {
    ASSERT_FALSE(r.error.has_value()) << *r.error;
    EXPECT_EQ(r.cmd, c.cmd);
    EXPECT_EQ(r.payload, c.payload);
  }
}

// Builds nested empty arrays: deep(3) gives "[[[]]]".
std::string deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The id has to be recovered even from text that does not parse: 14 from a request cut off in its
// payload, 15 from one over the size limit, and 6 from one whose id comes after 100000 nested
// arrays. An id given as text counts as unknown and is expected as null. Depth 200 is allowed, and
// a thousand brackets inside a string do not count as depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequest,
    ::testing::Values(
        RequestCase{"valid", R"({"id":3,"cmd":"greet","payload":{"name":"abc"}})", 3, nullptr, "greet",
                    {{"name", "abc"}}},
        RequestCase{"no_payload", R"({"id":4,"cmd":"plugin:window|get_all_windows"})", 4, nullptr,
                    "plugin:window|get_all_windows"},
        RequestCase{"null_payload", R"({"id":5,"cmd":"x","payload":null})", 5, nullptr, "x"},
        RequestCase{"float_id_kept", R"({"id":1.5,"cmd":"x","payload":{}})", 1.5, nullptr, "x"},
        RequestCase{"not_json", "{not json", nullptr, "the request is not JSON"},
        RequestCase{"empty", "", nullptr, "the request is not JSON"},
        RequestCase{"array", "[1,2]", nullptr, "the request is not an object"},
        RequestCase{"no_id", R"({"cmd":"greet"})", nullptr, "the request has no numeric `id`"},
        RequestCase{"text_id", R"({"id":"7","cmd":"greet"})", nullptr, "the request has no numeric `id`"},
        RequestCase{"cmd_number", R"({"id":8,"cmd":42})", 8, "`cmd` is not a text"},
        RequestCase{"cmd_missing", R"({"id":9})", 9, "`cmd` is not a text"},
        RequestCase{"cmd_empty", R"({"id":10,"cmd":""})", 10, "`cmd` is empty"},
        RequestCase{"payload_text", R"({"id":11,"cmd":"x","payload":"y"})", 11, "`payload` is not an object"},
        RequestCase{"payload_array", R"({"id":12,"cmd":"x","payload":[]})", 12, "`payload` is not an object"},
        RequestCase{"invalid_utf8", "{\"id\":13,\"cmd\":\"\xff\"}", 13, "the request is not JSON"},
        RequestCase{"cut_after_id", "{\"id\":14,\"cmd\":\"x\",\"payload\":{", 14, "the request is not JSON"},
        RequestCase{"too_deep", "{\"id\":1,\"cmd\":\"x\",\"payload\":{\"a\":" + deep(100000) + "}}", 1,
                    "the request is nested too deeply"},
        RequestCase{"too_deep_id_last", "{\"payload\":{\"a\":" + deep(100000) + "},\"id\":6}", 6,
                    "the request is nested too deeply"},
        RequestCase{"too_deep_without_id", deep(100000), nullptr, "the request is nested too deeply"},
        RequestCase{"too_large", "{\"id\":15,\"cmd\":\"x\",\"payload\":{\"s\":\"" + std::string(kMaxRequestBytes, 's') +
                    "\"}}", 15, "the request is too large"},
        RequestCase{"deep_but_allowed", "{\"id\":1,\"cmd\":\"x\",\"payload\":{\"a\":" + deep(200) + "}}", 1,
                    nullptr, "x", {{"a", nlohmann::json::parse(deep(200))}}},
        RequestCase{"brackets_in_strings_do_not_nest",
                    "{\"id\":2,\"cmd\":\"x\",\"payload\":{\"s\":\"" + std::string(1000, '[') + "\"}}", 2, nullptr,
                    "x", {{"s", std::string(1000, '[')}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A valid request and the path of keys, starting below the payload, that leads to the first
// repeated key; nullopt when no key is repeated.
struct RepeatCase {
  const char* name;
  std::string text;
  std::optional<std::vector<std::string>> repeated;
};

class RepeatedKeys : public ::testing::TestWithParam<RepeatCase> {};

// A repeated key does not make a request invalid. JSON parsing keeps only one of the two values,
// so the repeat has to be noted separately for whoever handles the command.
TEST_P(RepeatedKeys, TheFirstKeyGivenTwiceInThePayloadIsNoted) {
  const RepeatCase& c = GetParam();
  IpcRequest r = parse_request(c.text);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.repeated_key, c.repeated);
}

using Path = std::vector<std::string>;

// Paths name keys only, so passing through an array adds no index: the repeated k inside list
// gives options, list, k. First means first met in reading order: in {"p":{"x":1,"x":2},"p":3} the
// inner x repeats before the second p arrives. The same key in two sibling objects is no repeat,
// and a doubled cmd outside the payload is not noted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedKeys,
    ::testing::Values(
        RepeatCase{"none", R"({"id":1,"cmd":"x","payload":{"options":{"width":300,"height":200}}})", std::nullopt},
        RepeatCase{"an_option_twice", R"({"id":1,"cmd":"x","payload":{"options":{"width":300,"width":420}}})",
                   Path{"options", "width"}},
        RepeatCase{"an_argument_twice", R"({"id":1,"cmd":"x","payload":{"a":1,"b":2,"a":3}})", Path{"a"}},
        RepeatCase{"deeper_through_an_array",
                   R"({"id":1,"cmd":"x","payload":{"options":{"list":[{"k":1},{"k":1,"k":2}]}}})",
                   Path{"options", "list", "k"}},
        RepeatCase{"the_same_key_in_two_objects", R"({"id":1,"cmd":"x","payload":{"a":{"k":1},"b":{"k":1}}})",
                   std::nullopt},
        RepeatCase{"only_the_first_repeat", R"({"id":1,"cmd":"x","payload":{"p":{"x":1,"x":2},"p":3}})",
                   Path{"p", "x"}},
        RepeatCase{"outside_the_payload", R"({"id":1,"cmd":"x","cmd":"y","payload":{"a":1}})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseText, CarriesIdAndOutcome) {
  // The answer is parsed before it is compared, so key order and spacing do not matter. Success
  // carries "value" and failure carries "error", not both.
  EXPECT_EQ(nlohmann::json::parse(response_text(3, true, "Hello")),
            (nlohmann::json{{"id", 3}, {"ok", true}, {"value", "Hello"}}));
  // A request whose id could not be read is answered with a null id.
  EXPECT_EQ(nlohmann::json::parse(response_text(nullptr, false, "bad")),
            (nlohmann::json{{"id", nullptr}, {"ok", false}, {"error", "bad"}}));
  // An error that is not a text travels as its JSON text.
  EXPECT_EQ(nlohmann::json::parse(response_text(4, false, nlohmann::json{{"code", 1}}))["error"], "{\"code\":1}");
  // Invalid UTF-8 from a service does not throw.
  auto answer = nlohmann::json::parse(response_text(5, true, std::string("a\xff")));
  // The stray byte arrives as U+FFFD and the text around it is kept.
  EXPECT_EQ(answer["value"], "a\xEF\xBF\xBD");
}

// The address a command claims to come from and the address the view shows when it is handled. The
// flag is set when the page must count as one of the application's own.
struct AttributionCase {
  const char* sender;
  const char* current;
  const char* error;  // nullptr when attributed
  bool local = false;
};

class Attribution : public ::testing::TestWithParam<AttributionCase> {};

// Only origins are compared, so moving to another path on the same site keeps a command valid. A
// local page is reported by its flag without an address, while a remote page is reported with the
// sender's full address, not the current one.
TEST_P(Attribution, ComparesOrigins) {
  const auto& c = GetParam();
  auto origin = attribute_page(c.sender, c.current);
  if (c.error) {
    ASSERT_FALSE(origin.ok());
    EXPECT_EQ(origin.error().message, c.error);
    // Without this return the test would go on to read a result that holds an error.
    return;
  }
  ASSERT_TRUE(origin.ok()) << origin.error().message;
  EXPECT_EQ(origin->local, c.local);
  if (c.local) {
    EXPECT_FALSE(origin->url.has_value());
  } else {
    ASSERT_TRUE(origin->url.has_value());
    EXPECT_EQ(origin->url->href(), url::Url::parse(c.sender)->href());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Attribution,
    ::testing::Values(
        AttributionCase{"https://www.example.com/pc.php?a=1#x", "https://www.example.com/other", nullptr},
        AttributionCase{"http://localhost:18931/pc.php", "http://localhost:18931/pc.php", nullptr},
        AttributionCase{"https://a.example.com:443/", "https://a.example.com/", nullptr},
        AttributionCase{"gamebox://localhost/index.html", "gamebox://localhost/missing", nullptr, true},
        AttributionCase{"https://www.example.com/", "https://evil.example.com/", "the page that sent this command is gone"},
        AttributionCase{"http://localhost:18931/", "http://127.0.0.1:18931/", "the page that sent this command is gone"},
        AttributionCase{"http://localhost:18931/", "http://localhost:18932/", "the page that sent this command is gone"},
        AttributionCase{"http://example.com/", "https://example.com/", "the page that sent this command is gone"},
        AttributionCase{"gamebox://localhost/index.html", "https://localhost/index.html",
                        "the page that sent this command is gone"},
        AttributionCase{"https://example.com/", "", "the page that sent this command is gone"},
        AttributionCase{"not a url", "https://example.com/", "the page that sent this command has no valid address"},
        // Other hosts, ports or schemes than gamebox://localhost are remote pages.
        AttributionCase{"gamebox://localhost:8080/index.html", "gamebox://localhost:8080/", nullptr, false},
        AttributionCase{"gamebox://other/index.html", "gamebox://other/x", nullptr, false},
        AttributionCase{"about:blank", "about:blank", nullptr, false}));

struct LocalPathCase {
  const char* uri;
  std::optional<std::string> path;
};

class LocalPath : public ::testing::TestWithParam<LocalPathCase> {};

TEST_P(LocalPath, OnlyTheLocalOrigin) { EXPECT_EQ(local_request_path(GetParam().uri), GetParam().path); }

// Query and fragment are cut off, and an address without a path gives "/". The path stays
// percent-encoded: "/a%20b" is not decoded here, so a caller that needs the plain name has to do
// that itself. A different port or scheme is enough to be refused, even with the host localhost.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPath,
    ::testing::Values(LocalPathCase{"gamebox://localhost/index.html", "/index.html"},
                      LocalPathCase{"gamebox://localhost/assets/host.svg?x=1#y", "/assets/host.svg"},
                      LocalPathCase{"gamebox://localhost", "/"},
                      LocalPathCase{"gamebox://localhost/a%20b", "/a%20b"},
                      LocalPathCase{"gamebox://elsewhere/index.html", std::nullopt},
                      LocalPathCase{"gamebox://localhost:1/index.html", std::nullopt},
                      LocalPathCase{"http://localhost/index.html", std::nullopt},
                      LocalPathCase{"garbage", std::nullopt}));

TEST(LocalPageUrl, IsOnTheLocalOrigin) {
  // The slash is added when it is missing and, as the next check shows, not doubled when it is
  // there.
  EXPECT_EQ(local_page_url("index.html"), "gamebox://localhost/index.html");
  EXPECT_EQ(local_page_url("/assets/host.svg"), "gamebox://localhost/assets/host.svg");
  // The two functions undo each other, apart from the leading slash.
  EXPECT_EQ(local_request_path(local_page_url("dialog.html")), "/dialog.html");
}

TEST(GeneratedScripts, MetadataAndCallbacksEscapeTheirValues) {
  std::string meta = metadata_script("main", "main");
  // The labels go in as a JSON object. nlohmann::json sorts its keys by default, which is why
  // webviewLabel comes before windowLabel in the expected text.
  EXPECT_NE(meta.find(R"({"webviewLabel":"main","windowLabel":"main"})"), std::string::npos);
  // With the next check this makes the property fixed, so script in the page cannot assign to it
  // or redefine it.
  EXPECT_NE(meta.find("writable: false"), std::string::npos);
  EXPECT_NE(meta.find("configurable: false"), std::string::npos);
  // A label cannot break out of its string.
  std::string odd = metadata_script("a\"b</script>", "c\\d");
  // The quote gets a backslash and the rest of the label stays as it was; in the second label the
  // single backslash is doubled.
  EXPECT_NE(odd.find(R"("a\"b</script>")"), std::string::npos);
  EXPECT_NE(odd.find(R"("c\\d")"), std::string::npos);

  // The test on the left of && makes the script do nothing on a page that lacks the internals
  // object. The payload goes in as JSON, which JavaScript reads directly as an object, so the
  // quote in the message needs one level of escaping; the further backslashes belong to the C++
  // literal.
  EXPECT_EQ(run_callback_script(42, nlohmann::json{{"index", 0}, {"message", "x\"y"}}),
            "window.__GAMEBOX_INTERNALS__ && window.__GAMEBOX_INTERNALS__.runCallback(42, "
            "{\"index\":0,\"message\":\"x\\\"y\"});");
}

// Checks only that each name occurs somewhere in the script. They are plain text shared between
// the script and the code it talks to, so a rename on one side would not be caught by the
// compiler.
TEST(RelayScript, UsesTheProtocolNames) {
  std::string_view relay = relay_script();
  for (const char* name : {"__gamebox_ipc_request", "__gamebox_ipc_response", "gamebox_ipc", "location"})
    EXPECT_NE(relay.find(name), std::string_view::npos) << name;
}

}  // namespace
}  // namespace host::gtk

#include "host/gtk/util.h"

namespace host::gtk {
namespace {

// The four marks are hyphen, slash, colon and underscore. "_blank " is refused for its trailing
// space, since the underscore itself is allowed. Letters means ASCII letters, so Chinese
// characters are refused, and so is an empty label.
TEST(WindowLabels, LettersDigitsAndFourMarks) {
  for (const char* ok : {"main", "newwindow", "aHR0cHM6Ly93d3cu", "a-b/c:d_e", "0"}) EXPECT_TRUE(valid_window_label(ok)) << ok;
  for (const char* bad : {"", "_blank ", "a b", "a.b", "岚岫", "a\nb", "a?b"}) EXPECT_FALSE(valid_window_label(bad)) << bad;
}

TEST(Pixbufs, CopyTheImageAndRefuseEmptyOnes) {
  // The bytes count up from 1, so each expected value is simply its position plus one.
  const std::uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GdkPixbuf* p = pixbuf_from_image(Image{pixels, 2, 2});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(p), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(p));
  const guchar* data = gdk_pixbuf_get_pixels(p);
  // A GdkPixbuf may pad its rows, so the second row starts at the stride and not necessarily at
  // byte 8. Its first byte must be 9, the value that follows directly after the first row in the
  // unpadded source.
  const int stride = gdk_pixbuf_get_rowstride(p);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[7], 8);
  EXPECT_EQ(data[stride], 9);
  EXPECT_EQ(data[stride + 7], 16);
  // The caller owns the returned pixbuf and has to release it.
  g_object_unref(p);
  EXPECT_EQ(pixbuf_from_image(Image{nullptr, 2, 2}), nullptr);
  EXPECT_EQ(pixbuf_from_image(Image{pixels, 0, 2}), nullptr);
  // 5000 pixels would need 20000 bytes and the array has 16, so the width must be refused before
  // any pixel is read.
  EXPECT_EQ(pixbuf_from_image(Image{pixels, 5000, 1}), nullptr);
}

}  // namespace
}  // namespace host::gtk
