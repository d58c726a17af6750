// Our own URL cases: the shapes the program relies on (page URLs with ports,
// IP-address hosts, query and fragment presence, errors), host parsing, the
// percent-encode sets and the setters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/url/url.h"

namespace {

using host::url::EncodeSet;
using host::url::HostKind;
using host::url::Url;
using ::testing::HasSubstr;

struct ParseCase {
  const char* input;
  const char* base;  // nullptr: none
  const char* href;
  const char* origin;
  HostKind kind;
  const char* hostname;
  std::optional<std::string> domain;
  std::optional<std::uint16_t> port;
  const char* pathname;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

const std::vector<ParseCase> kParseCases = {
    // https with a port; the default port is dropped.
    {"https://Example.COM:8443/a/./b/../c?x=1#top", nullptr, "https://example.com:8443/a/c?x=1#top",
     "https://example.com:8443", HostKind::Domain, "example.com", "example.com", 8443, "/a/c", "x=1", "top"},
    {"HTTPS://example.com:443", nullptr, "https://example.com/", "https://example.com", HostKind::Domain,
     "example.com", "example.com", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://localhost:8001/index.html", nullptr, "http://localhost:8001/index.html", "http://localhost:8001",
     HostKind::Domain, "localhost", "localhost", 8001, "/index.html", std::nullopt, std::nullopt},
    // IP-address hosts are no domains.
    {"http://127.0.0.1:8080/x", nullptr, "http://127.0.0.1:8080/x", "http://127.0.0.1:8080", HostKind::Ipv4,
     "127.0.0.1", std::nullopt, 8080, "/x", std::nullopt, std::nullopt},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", HostKind::Ipv4, "127.0.0.1",
     std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://4294967295/", nullptr, "http://255.255.255.255/", "http://255.255.255.255", HostKind::Ipv4,
     "255.255.255.255", std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt},
    {"https://[0:0:0:0:0:0:0:1]:9000/p", nullptr, "https://[::1]:9000/p", "https://[::1]:9000", HostKind::Ipv6,
     "[::1]", std::nullopt, 9000, "/p", std::nullopt, std::nullopt},
    {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]",
     HostKind::Ipv6, "[::ffff:c0a8:1]", std::nullopt, std::nullopt, "/", std::nullopt, std::nullopt},
    // Query and fragment: absent vs empty.
    {"https://a.test/p", nullptr, "https://a.test/p", "https://a.test", HostKind::Domain, "a.test", "a.test",
     std::nullopt, "/p", std::nullopt, std::nullopt},
    {"https://a.test/p?#", nullptr, "https://a.test/p?#", "https://a.test", HostKind::Domain, "a.test", "a.test",
     std::nullopt, "/p", "", ""},
    {"https://a.test/p?q='a b'#f g", nullptr, "https://a.test/p?q=%27a%20b%27#f%20g", "https://a.test",
     HostKind::Domain, "a.test", "a.test", std::nullopt, "/p", "q=%27a%20b%27", "f%20g"},
    // Internationalised domain names.
    {"https://B\xC3\xBC" "cher.example/", nullptr, "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example",
     HostKind::Domain, "xn--bcher-kva.example", "xn--bcher-kva.example", std::nullopt, "/", std::nullopt,
     std::nullopt},
    {"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/", "http://xn--fa-hia.de", HostKind::Domain,
     "xn--fa-hia.de", "xn--fa-hia.de", std::nullopt, "/", std::nullopt, std::nullopt},
    {"http://\xE2\x98\x83.example/", nullptr, "http://xn--n3h.example/", "http://xn--n3h.example",
     HostKind::Domain, "xn--n3h.example", "xn--n3h.example", std::nullopt, "/", std::nullopt, std::nullopt},
    // Relative references against a base.
    {"../d?x", "https://h.test/a/b/c", "https://h.test/a/d?x", "https://h.test", HostKind::Domain, "h.test",
     "h.test", std::nullopt, "/a/d", "x", std::nullopt},
    {"//other.test", "https://h.test/a", "https://other.test/", "https://other.test", HostKind::Domain,
     "other.test", "other.test", std::nullopt, "/", std::nullopt, std::nullopt},
    // file: URLs, drive letters.
    {"file:///C|/dir/../x.txt", nullptr, "file:///C:/x.txt", "null", HostKind::Empty, "", std::nullopt,
     std::nullopt, "/C:/x.txt", std::nullopt, std::nullopt},
    {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts", "null", HostKind::Empty, "", std::nullopt,
     std::nullopt, "/etc/hosts", std::nullopt, std::nullopt},
    // Non-special URLs: opaque host (case kept) and opaque path.
    {"game://Box/Start", nullptr, "game://Box/Start", "null", HostKind::Opaque, "Box", std::nullopt,
     std::nullopt, "/Start", std::nullopt, std::nullopt},
    {"mailto:Someone@Example.com?subject=hi", nullptr, "mailto:Someone@Example.com?subject=hi", "null",
     HostKind::None, "", std::nullopt, std::nullopt, "Someone@Example.com", "subject=hi", std::nullopt},
    // Leading/trailing controls and spaces go, inner tabs and newlines go.
    {" \t https://a.test/x\ny \n", nullptr, "https://a.test/xy", "https://a.test", HostKind::Domain, "a.test",
     "a.test", std::nullopt, "/xy", std::nullopt, std::nullopt},
    // Ill-formed UTF-8 becomes U+FFFD.
    {"https://a.test/\xFF", nullptr, "https://a.test/%EF%BF%BD", "https://a.test", HostKind::Domain, "a.test",
     "a.test", std::nullopt, "/%EF%BF%BD", std::nullopt, std::nullopt},
    // blob: origin is that of the inner URL.
    {"blob:https://a.test:81/uuid", nullptr, "blob:https://a.test:81/uuid", "https://a.test:81", HostKind::None,
     "", std::nullopt, std::nullopt, "https://a.test:81/uuid", std::nullopt, std::nullopt},
};

TEST(UrlParse, TableOfOwnCases) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.input);
    const auto u = c.base ? Url::parse(c.input, c.base) : Url::parse(c.input);
    ASSERT_TRUE(u.ok()) << u.error().message;
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->origin(), c.origin);
    EXPECT_EQ(u->host_kind(), c.kind);
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->domain(), c.domain);
    EXPECT_EQ(u->port_number(), c.port);
    EXPECT_EQ(u->port(), c.port ? std::to_string(*c.port) : "");
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->search(), c.query && !c.query->empty() ? "?" + *c.query : "");
    EXPECT_EQ(u->hash(), c.fragment && !c.fragment->empty() ? "#" + *c.fragment : "");
    // A URL reparses to itself.
    const auto again = Url::parse(u->href());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->href(), u->href());
  }
}

TEST(UrlParse, GettersOfAnHttpsUrlWithCredentialsAndPort) {
  const auto u = Url::parse("https://user:p%41ss@www.example.com:8443/pc.php?from=box#top");
  ASSERT_TRUE(u.ok()) << u.error().message;
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "p%41ss");
  EXPECT_EQ(u->host(), "www.example.com:8443");
  EXPECT_EQ(u->hostname(), "www.example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->pathname(), "/pc.php");
  EXPECT_EQ(u->search(), "?from=box");
  EXPECT_EQ(u->hash(), "#top");
  EXPECT_EQ(u->origin(), "https://www.example.com:8443");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
}

struct FailCase {
  const char* input;
  const char* base;
  const char* message;  // part of the error text
  bool base_at_fault = false;
};

const std::vector<FailCase> kFailCases = {
    {"pc.php", nullptr, "relative URL without a base"},
    {"x", "mailto:x@y", "opaque path"},
    {"http://a.test:65536/", nullptr, "invalid port number"},
    {"http://a.test:8o/", nullptr, "invalid port number"},
    {"http://[::1::2]/", nullptr, "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
    {"http://[::1/", nullptr, "unclosed IPv6 address"},
    {"http://exa mple.com/", nullptr, "invalid domain character"},
    {"http://a%25b/", nullptr, "invalid domain character"},
    {"http://\xC3\xBC%00x/", nullptr, "invalid domain character"},
    {"http://\xC3\xBC x/", nullptr, "invalid domain character"},
    {"http://", nullptr, "empty host"},
    {"http://user@/", nullptr, "empty host"},
    {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
    {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
    {"http://0x100000000/", nullptr, "invalid IPv4 address"},
    {"game://a<b/", nullptr, "invalid host character"},
    {"http://\xE2\x92\x88" "com/", nullptr, "invalid international domain name"},
    {"x", "not a url", "invalid base URL", true},
};

TEST(UrlParse, FailuresCarryAClearMessage) {
  for (const auto& c : kFailCases) {
    SCOPED_TRACE(c.input);
    const auto u = c.base ? Url::parse(c.input, c.base) : Url::parse(c.input);
    ASSERT_FALSE(u.ok()) << "parsed as " << u->href();
    EXPECT_THAT(u.error().message, HasSubstr(c.message));
    // The message quotes the text at fault: the input, or the base.
    EXPECT_THAT(u.error().message, HasSubstr(std::string("\"") + (c.base_at_fault ? c.base : c.input) + "\""));
  }
}

TEST(UrlParse, VeryLongInputIsShortenedInTheMessage) {
  const std::string input = "relative/" + std::string(100000, 'a');
  const auto u = Url::parse(input);
  ASSERT_FALSE(u.ok());
  EXPECT_LT(u.error().message.size(), 400u);
  EXPECT_THAT(u.error().message, HasSubstr("..."));
}

TEST(UrlParse, BaseGivenAsUrlObject) {
  const auto base = Url::parse("https://h.test/dir/page?q#f");
  ASSERT_TRUE(base.ok());
  const std::pair<const char*, const char*> cases[] = {
      {"", "https://h.test/dir/page?q"},
      {"?x", "https://h.test/dir/page?x"},
      {"#g", "https://h.test/dir/page?q#g"},
      {"other", "https://h.test/dir/other"},
      {"/abs", "https://h.test/abs"},
      {"\\\\x.test\\y", "https://x.test/y"},
      {"https:z", "https://h.test/dir/z"},
      {"http:z", "http://z/"},
      {"#f2", "https://h.test/dir/page?q#f2"},
      {"ws://w.test", "ws://w.test/"},
  };
  for (const auto& [input, href] : cases) {
    const auto u = Url::parse(input, &*base);
    ASSERT_TRUE(u.ok()) << input << ": " << u.error().message;
    EXPECT_EQ(u->href(), href) << input;
  }
}

TEST(ParseHost, SerialisedHosts) {
  const std::pair<const char*, const char*> special[] = {
      {"EXAMPLE.com", "example.com"},       {"0x7f.0.0.1", "127.0.0.1"},      {"0177.1", "127.0.0.1"},
      {"1.2.3.4.", "1.2.3.4"},               {"[1:0::]", "[1::]"},             {"[0:0:1:0:0:0:1:0]", "[0:0:1::1:0]"},
      {"%41.test", "a.test"},                {"\xEF\xBC\xA1.test", "a.test"},  {"a\xE3\x80\x82" "b", "a.b"},
      {"xn--pokxncvks.test", "xn--pokxncvks.test"},  // ASCII domains are only lower-cased
      {"\xC3\xBC.XN--tda", "xn--tda.xn--tda"},         // a valid A-label beside a U-label
      {"\xF0\x9F\x92\xA9.test", "xn--ls8h.test"},     // symbols are valid labels
  };
  for (const auto& [in, out] : special) {
    const auto h = host::url::parse_host(in, false);
    ASSERT_TRUE(h.ok()) << in << ": " << h.error().message;
    EXPECT_EQ(*h, out) << in;
  }
  const auto opaque = host::url::parse_host("A\x01%zz", true);
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(*opaque, "A%01%zz");

  const char* bad_special[] = {
      "", "a b", "[::1", "1.2.3.999",
      "\xC2\xAD",                  // only an ignored code point: empty after mapping
      "\xE2\x84\x80",              // maps to "a/c"
      "\xC3\xBC.xn--pokxncvks",     // A-label of mapped code points in a domain that is processed
      "\u05D0a",                    // bidi rule: right-to-left label with a left-to-right letter
      "a\xE2\x80\x8D",             // joiner rule: ZWJ not after a virama
      "\xCC\x81x",                  // leading combining mark
  };
  for (const char* in : bad_special) EXPECT_FALSE(host::url::parse_host(in, false).ok()) << in;
  EXPECT_FALSE(host::url::parse_host("a b", true).ok());
}

TEST(PercentEncode, SetsDifferWhereTheyShould) {
  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()\x7F\xC3\xA9";
  struct Row {
    EncodeSet set;
    const char* expected;
  };
  const Row rows[] = {
      {EncodeSet::C0Control, " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()%7F%C3%A9"},
      {EncodeSet::Fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~!()%7F%C3%A9"},
      {EncodeSet::Query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~!()%7F%C3%A9"},
      {EncodeSet::SpecialQuery, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~!()%7F%C3%A9"},
      {EncodeSet::Path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!()%7F%C3%A9"},
      {EncodeSet::Userinfo, "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()%7F%C3%A9"},
      {EncodeSet::Component,
       "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()%7F%C3%A9"},
      {EncodeSet::FormUrlencoded,
       "%20%22%23%24%25%26%27%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21%28%29%7F%C3%A9"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(host::url::percent_encode(all, r.set), r.expected) << static_cast<int>(r.set);
  EXPECT_EQ(host::url::percent_encode(std::string("a\0b", 3), EncodeSet::C0Control), "a%00b");
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
  EXPECT_EQ(host::url::percent_decode("%41%e9%zz%4%"), "A\xE9%zz%4%");
  EXPECT_EQ(host::url::percent_decode("%00"), std::string("\0", 1));
  EXPECT_EQ(host::url::percent_decode(""), "");
}

TEST(SpecialSchemes, DefaultPorts) {
  EXPECT_EQ(host::url::default_port("http"), 80);
  EXPECT_EQ(host::url::default_port("https"), 443);
  EXPECT_EQ(host::url::default_port("ws"), 80);
  EXPECT_EQ(host::url::default_port("wss"), 443);
  EXPECT_EQ(host::url::default_port("ftp"), 21);
  EXPECT_EQ(host::url::default_port("file"), std::nullopt);
  EXPECT_EQ(host::url::default_port("game"), std::nullopt);
  EXPECT_TRUE(host::url::is_special_scheme("file"));
  EXPECT_FALSE(host::url::is_special_scheme("HTTP"));
  EXPECT_FALSE(host::url::is_special_scheme("blob"));
}

TEST(UrlParse, IllFormedUtf8IsRepairedBeforeTabsAndNewlinesGo) {
  // The bytes on both sides of the CR must not join into one character.
  auto u = Url::parse("http://a.test/exam\xF3\r\xA4\xA4\xA4");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->pathname(), "/exam%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(UrlSetters, ARefusedProtocolLeavesTheUrlUnchanged) {
  auto u = Url::parse("abc:rootless");
  ASSERT_TRUE(u.ok());
  const bool accepted = u->set_protocol("abc\nabc://x");
  if (!accepted) EXPECT_EQ(u->href(), "abc:rootless");
  auto again = Url::parse(u->href());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->href(), u->href());
}

TEST(UrlSetters, ChangeOneComponent) {
  struct Row {
    const char* start;
    bool (Url::*setter)(std::string_view);
    const char* value;
    bool accepted;
    const char* href;
  };
  const Row rows[] = {
      {"https://a.test:8080/p", &Url::set_protocol, "http", true, "http://a.test:8080/p"},
      {"https://a.test:80/p", &Url::set_protocol, "http", true, "http://a.test/p"},
      {"https://a.test/p", &Url::set_protocol, "game", false, "https://a.test/p"},
      {"https://a.test/p", &Url::set_protocol, "1x", false, "https://a.test/p"},
      {"https://a.test/p", &Url::set_username, "me@x", true, "https://me%40x@a.test/p"},
      {"file:///p", &Url::set_username, "me", false, "file:///p"},
      {"https://u@a.test/p", &Url::set_password, "s:t", true, "https://u:s%3At@a.test/p"},
      {"https://a.test/p", &Url::set_host, "b.test:99", true, "https://b.test:99/p"},
      {"https://a.test/p", &Url::set_host, "b c", false, "https://a.test/p"},
      {"https://a.test/p", &Url::set_hostname, "[::1]", true, "https://[::1]/p"},
      {"https://a.test/p", &Url::set_hostname, "b.test:99", false, "https://a.test/p"},
      {"https://a.test/p", &Url::set_port, "8080abc", true, "https://a.test:8080/p"},
      {"https://a.test:1/p", &Url::set_port, "", true, "https://a.test/p"},
      {"https://a.test/p", &Url::set_port, "70000", false, "https://a.test/p"},
      {"https://a.test/p", &Url::set_port, "x", false, "https://a.test/p"},
      {"https://a.test/p?q", &Url::set_pathname, "x/../y z", true, "https://a.test/y%20z?q"},
      {"mailto:x", &Url::set_pathname, "y", false, "mailto:x"},
      {"https://a.test/p", &Url::set_search, "?a=b c#d", true, "https://a.test/p?a=b%20c%23d"},
      {"https://a.test/p?q", &Url::set_search, "", true, "https://a.test/p"},
      {"https://a.test/p", &Url::set_hash, "#x y", true, "https://a.test/p#x%20y"},
      {"https://a.test/p#x", &Url::set_hash, "", true, "https://a.test/p"},
      {"file:///p", &Url::set_host, "localhost", true, "file:///p"},
      {"file:///p", &Url::set_host, "srv", true, "file://srv/p"},
  };
  for (const auto& r : rows) {
    auto u = Url::parse(r.start);
    ASSERT_TRUE(u.ok()) << r.start;
    EXPECT_EQ(((*u).*r.setter)(r.value), r.accepted) << r.start << " <- " << r.value;
    EXPECT_EQ(u->href(), r.href) << r.start << " <- " << r.value;
  }
}

TEST(ParseWithOverride, CanonicalisesSingleComponents) {
  const auto start = Url::parse("http://a.test/");
  ASSERT_TRUE(start.ok());
  Url::Record record = start->record();
  ASSERT_TRUE(host::url::parse_with_override("HTTPS:", record, host::url::StateOverride::SchemeStart).ok());
  EXPECT_EQ(record.scheme, "https");
  // A special scheme does not turn into a non-special one (no failure, no change).
  ASSERT_TRUE(host::url::parse_with_override("game:", record, host::url::StateOverride::SchemeStart).ok());
  EXPECT_EQ(record.scheme, "https");
  record.path.clear();
  ASSERT_TRUE(host::url::parse_with_override("/a/./b/../%7e", record, host::url::StateOverride::PathStart).ok());
  EXPECT_EQ(record.path, "/a/%7e");
  const auto port = host::url::parse_with_override("99999", record, host::url::StateOverride::Port);
  ASSERT_FALSE(port.ok());
  EXPECT_THAT(port.error().message, HasSubstr("invalid port number"));
  EXPECT_EQ(record.port, std::nullopt);  // unchanged after the failure
  Url::Record opaque;
  ASSERT_TRUE(host::url::parse_with_override("a b\x01", opaque, host::url::StateOverride::OpaquePath).ok());
  EXPECT_EQ(opaque.path, "a b%01");
}

}  // namespace
