// The updater's pure helpers: URL placeholders, HTTP bits, installer command
// lines, package recognition, settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater_support.h"

namespace {

using namespace host::updater;
using host::Error;
using host::Result;
using host::Status;
using updater_test::version;

// Compares the updater's helpers with tables of exact results, with no server and no installer
// involved. Several helpers feed one another: a version in its encoded form is put into an
// endpoint by replace_placeholders, and the lists from nsis_args and msi_args become one line in
// join_command_line. The settings tests then read the JSON block alone, and the last ones build a
// whole updater from it. Checks inside the loops use EXPECT so that later rows still run, and
// ASSERT where the following lines need a Result's value or error.
TEST(EncodeVersion, EncodesControlsDelPlusAndHighBytes) {
  // Encoding works byte by byte, so the two UTF-8 bytes of one accented letter become two escapes,
  // %C3%A9. A percent sign stays as it is: a version that already holds an escape is not escaped a
  // second time.
  const struct {
    std::string in, out;
  } cases[] = {
      {"1.0.6", "1.0.6"},
      {"1.0.7-beta.1", "1.0.7-beta.1"},
      {"1.0.6+build.5", "1.0.6%2Bbuild.5"},
      {std::string("a\x01z\x1F\x7F", 5), "a%01z%1F%7F"},
      {"\xC3\xA9", "%C3%A9"},
      {"a b%/?#", "a b%/?#"},  // everything else stays
  };
  for (const auto& c : cases) EXPECT_EQ(encode_version(c.in), c.out) << c.in;
}

TEST(ReplacePlaceholders, BothSpellingsInOrder) {
  // Every occurrence is replaced, and the version goes in as given: %2B does not become %252B. In
  // the row that yields "windows", the encoded pass first puts in {{target}}, which the plain pass
  // then replaces. In the last row the encoded pass is already over when the encoded text arrives.
  const struct {
    std::string endpoint, version, out;
  } cases[] = {
      {"https://u.test/{{target}}/{{arch}}/{{current_version}}", "1.0.6", "https://u.test/windows/x86_64/1.0.6"},
      {"https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D", "1.0.6%2Bb",
       "https://u.test/windows-x86_64?v=1.0.6%2Bb"},
      {"https://u.test/{{arch}}/{{arch}}/%7B%7Barch%7D%7D", "1", "https://u.test/x86_64/x86_64/x86_64"},
      {"https://u.test/latest.json", "1.0.6", "https://u.test/latest.json"},
      // The encoded forms go first: a version that looks like a plain
      // placeholder is replaced again, one that looks like an encoded one
      // is not.
      {"%7B%7Bcurrent_version%7D%7D", "{{target}}", "windows"},
      {"{{current_version}}", "%7B%7Btarget%7D%7D", "%7B%7Btarget%7D%7D"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_placeholders(c.endpoint, c.version, "windows", "x86_64"), c.out) << c.endpoint;
}

TEST(ParseContentLength, PlainDecimalWithOptionalPlus) {
  // The largest 64-bit value is taken and the next one gives nullopt instead of wrapping round to
  // 0. One leading plus is allowed; blanks are not trimmed, and a list such as "5,6" is no number.
  const struct {
    const char* in;
    std::optional<std::uint64_t> out;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"007", 7},
      {"+5", 5},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"5,6", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.in), c.out) << '"' << c.in << '"';
}

TEST(ReasonPhrase, StandardPhrasesOnly) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  // A code without a standard phrase gives nullopt, not an empty string, even when it lies in a
  // known class, as 299 does.
  for (long code : {0L, 299L, 419L, 599L, 1000L}) EXPECT_EQ(reason_phrase(code), std::nullopt) << code;
}

TEST(QuoteNsisArg, WindowsCommandLineRules) {
  // Blanks, an empty argument or the leading slash of /flag bring on the quotes; a quote mark
  // alone, as in a"b, does not. Inside quotes, backslashes are doubled only before a quote mark:
  // in a b\"c the one backslash becomes two and the mark gets its own, giving \\\". Trailing
  // backslashes are doubled as well, because the closing quote follows them and would otherwise be
  // read as escaped.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {R"(C:\dir\)", R"(C:\dir\)"},  // nothing that needs quotes
      {R"(a"b)", R"(a"b)"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/flag", R"("/flag")"},
      {R"(a b"c)", R"("a b\"c")"},
      {R"(a b\"c)", R"("a b\\\"c")"},
      {R"(a b\\"c)", R"("a b\\\\\"c")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a\b c)", R"("a\b c")"},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_nsis_arg(c.in), c.out) << c.in;
}

TEST(EscapeMsiArg, LaunchAppArgsRules) {
  // The result goes inside LAUNCHAPPARGS="...", where a quote mark is written twice. The wrapping
  // quotes are therefore doubled and a quote mark in the text becomes four: after hi in say "hi"
  // come four for the mark and two for the wrapping. With an equals sign only the part after the
  // first one is wrapped, so a=b=c d gives a=""b=c d"".
  const struct {
    std::string in, out;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"a=b", "a=b"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {"a b", R"(""a b"")"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {R"(x"y)", R"(""x""""y"")"},
      {"k=v w", R"(k=""v w"")"},
      {R"(k="v")", R"(k=""""""v"""""")"},
      {"a=b=c d", R"(a=""b=c d"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_arg(c.in), c.out) << c.in;
}

TEST(InstallerArgs, ThreeModesTimesTwoKinds) {
  // The first element is the program's path and is left out of both lists. The NSIS list keeps the
  // arguments raw and apart, with the extra ones last. The MSI list puts the extra ones before its
  // properties and joins the program's arguments, already escaped, into a single LAUNCHAPPARGS
  // element.
  const std::vector<std::string> program = {"/opt/box/box", "--flag", "two words", R"(say "hi")"};
  const std::vector<std::string> extra = {"/D=C:\\Games"};
  const struct {
    InstallMode mode;
    std::vector<std::string> nsis, msi;
  } cases[] = {
      {InstallMode::Passive,
       {"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words", R"(say "hi")", "/D=C:\\Games"},
       {"/i", "C:\\t\\p.msi", "/passive", "/promptrestart", "/D=C:\\Games", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--flag ""two words"" ""say """"hi""""""")"}},
      {InstallMode::Quiet,
       {"/S", "/R", "/UPDATE", "/ARGS", "--flag", "two words", R"(say "hi")", "/D=C:\\Games"},
       {"/i", "C:\\t\\p.msi", "/quiet", "/promptrestart", "/D=C:\\Games", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--flag ""two words"" ""say """"hi""""""")"}},
      {InstallMode::BasicUi,
       {"/UPDATE", "/ARGS", "--flag", "two words", R"(say "hi")", "/D=C:\\Games"},
       {"/i", "C:\\t\\p.msi", "/qb+", "/promptrestart", "/D=C:\\Games", "AUTOLAUNCHAPP=True",
        R"(LAUNCHAPPARGS="--flag ""two words"" ""say """"hi""""""")"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nsis_args(c.mode, program, extra), c.nsis);
    EXPECT_EQ(msi_args(c.mode, "C:\\t\\p.msi", program, extra), c.msi);
  }
}

TEST(InstallerArgs, ProgramWithoutArguments) {
  const std::vector<std::string> program = {"C:\\box.exe"};
  // With nothing to pass on, /ARGS and an empty LAUNCHAPPARGS still appear.
  EXPECT_EQ(join_command_line(nsis_args(InstallMode::Passive, program, {})), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(join_command_line(msi_args(InstallMode::Passive, "C:\\p.msi", program, {})),
            R"(/i C:\p.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // Even an empty argument list (no program path) gives the bare lists.
  EXPECT_EQ(nsis_args(InstallMode::Quiet, {}, {}), (std::vector<std::string>{"/S", "/R", "/UPDATE", "/ARGS"}));
}

TEST(MsiexecProgram, FromSystemRoot) {
  // Null gives the bare name, which leaves finding the program to the system's search.
  EXPECT_EQ(msiexec_program(nullptr), "msiexec.exe");
  EXPECT_EQ(msiexec_program("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
}

TEST(RecognisePackage, ByFirstBytes) {
  // Strings with a NUL or a fixed size carry their length. A signature must be complete: seven of
  // the eight MSI bytes are not enough. After the PK00 prefix, PK\x03\x04 is accepted but
  // PK\x05\x06 is not, although it is at the very start. MZ opens any Windows executable, so Nsis
  // here says no more than that.
  const struct {
    std::string bytes;
    PackageKind kind;
  } cases[] = {
      {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
      {std::string("PK\x05\x06", 4), PackageKind::Zip},
      {std::string("PK\x07\x08", 4), PackageKind::Zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
      {std::string("PK00PK\x05\x06", 8), PackageKind::Unknown},
      {std::string("PK\x01\x02", 4), PackageKind::Unknown},
      {std::string("PK\x03", 3), PackageKind::Unknown},
      {"MZ", PackageKind::Nsis},
      {std::string("MZ\x90\x00", 4), PackageKind::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), PackageKind::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), PackageKind::Unknown},
      {"mz", PackageKind::Unknown},
      {"#!/bin/sh", PackageKind::Unknown},
      {"", PackageKind::Unknown},
  };
  for (const auto& c : cases) {
    const auto bytes = updater_test::to_bytes(c.bytes);
    EXPECT_EQ(recognise_package(bytes), c.kind) << testing::PrintToString(c.bytes);
  }
}

// ---- Settings -------------------------------------------------------------

constexpr const char* kBlock = R"({
  "endpoints": ["https://update.example.test/pc/box/latest.json"],
  "pubkey": "cHVia2V5",
  "windows": {"installMode": "passive"}
})";

TEST(Settings, ReadsTheBlock) {
  auto s = parse_settings(std::string_view(kBlock));
  ASSERT_TRUE(s.ok()) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  EXPECT_EQ(s->endpoints[0].href(), "https://update.example.test/pc/box/latest.json");
  EXPECT_EQ(s->pubkey, "cHVia2V5");
  EXPECT_EQ(s->install_mode, InstallMode::Passive);
  EXPECT_TRUE(s->installer_args.empty());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
}

TEST(Settings, WindowsBlockAndTransport) {
  const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
  // One endpoint without https spoils the whole block, even beside a good one, and setting the
  // transport flag to false is the same as leaving it out. Without a windows block, or without
  // installMode in it, the mode is Passive; an unknown mode is an error and does not fall back to
  // that.
  const struct {
    std::string block;
    std::optional<InstallMode> mode;  // nullopt: an error is expected
    std::string error;                // "" : any error text
    std::vector<std::string> installer_args = {};
  } cases[] = {
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k"})", InstallMode::Passive, ""},
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k", "windows": {}})", InstallMode::Passive, ""},
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k", "windows": {"installMode": "quiet"}})",
       InstallMode::Quiet, ""},
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k", "windows": {"installMode": "basicUi",
          "installerArgs": ["/NCRC", "/D=x"]}})",
       InstallMode::BasicUi, "", {"/NCRC", "/D=x"}},
      {R"({"endpoints": ["http://a.test/x"], "pubkey": "k", "dangerousInsecureTransportProtocol": true})",
       InstallMode::Passive, ""},
      {R"({"endpoints": ["https://a.test/x", "http://a.test/x"], "pubkey": "k"})", std::nullopt, secure},
      {R"({"endpoints": ["ftp://a.test/x"], "pubkey": "k", "dangerousInsecureTransportProtocol": false})",
       std::nullopt, secure},
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k", "windows": {"installMode": "loud"}})", std::nullopt,
       ""},
      {R"({"endpoints": ["https://a.test/x"], "pubkey": "k", "windows": {"installerArgs": [1]}})", std::nullopt, ""},
      {R"({"endpoints": ["https://a.test/x"]})", std::nullopt, ""},
      {R"({"endpoints": ["not a url"], "pubkey": "k"})", std::nullopt, ""},
      {R"({"endpoints": "https://a.test/x", "pubkey": "k"})", std::nullopt, ""},
      {R"([1, 2])", std::nullopt, ""},
      {R"({"endpoints": [)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(std::string_view(c.block));
    if (c.mode) {
      ASSERT_TRUE(s.ok()) << c.block << ": " << s.error().message;
      EXPECT_EQ(s->install_mode, *c.mode) << c.block;
      EXPECT_EQ(s->installer_args, c.installer_args) << c.block;
    } else {
      ASSERT_FALSE(s.ok()) << c.block;
      EXPECT_FALSE(s.error().message.empty());
      if (!c.error.empty()) {
        EXPECT_EQ(s.error().message, c.error) << c.block;
      }
    }
  }
}

TEST(MakeUpdater, ErrorsOfGetUpdater) {
  using updater_test::fs::path;
  // A missing endpoints key and an empty list give the same error. The program's path comes from a
  // function, so a failed lookup can be played through, and its message must arrive unchanged. The
  // root needs its own check: std::filesystem names "/" as the parent of "/", so testing for an
  // empty parent would let it pass.
  const struct {
    std::string block;
    std::function<Result<path>()> exe;
    std::string error;  // "" : success expected
    path extract_path = {};
  } cases[] = {
      {R"({"endpoints": [], "pubkey": "k"})", [] { return Result<path>(path("/opt/box/box")); },
       "Updater does not have any endpoints set."},
      {R"({"pubkey": "k"})", [] { return Result<path>(path("/opt/box/box")); },
       "Updater does not have any endpoints set."},
      {kBlock, [] { return Result<path>(Error("failed to read /proc/self/exe: Permission denied")); },
       "failed to read /proc/self/exe: Permission denied"},
      {kBlock, [] { return Result<path>(path("/")); }, "Failed to determine updater package extract path."},
      {kBlock, [] { return Result<path>(path("")); }, "Failed to determine updater package extract path."},
      {kBlock, [] { return Result<path>(path("/opt/box/box")); }, "", "/opt/box"},
  };
  for (const auto& c : cases) {
    UpdaterInputs in;
    in.current_version = version("1.0.6");
    in.current_exe = c.exe;
    auto u = make_updater(std::string_view(c.block), std::move(in));
    if (c.error.empty()) {
      ASSERT_TRUE(u.ok()) << u.error().message;
      EXPECT_EQ(u->config().extract_path, c.extract_path);
      EXPECT_EQ(u->config().platform_key(), "windows-x86_64");
      // The inputs above set just the version and the program lookup, yet the finished
      // configuration must have a launcher and an exit function that can be called.
      EXPECT_TRUE(u->config().inputs.launcher);
      EXPECT_TRUE(u->config().inputs.exit);
    } else {
      ASSERT_FALSE(u.ok()) << c.block;
      EXPECT_EQ(u.error().message, c.error);
    }
  }
}

TEST(MakeUpdater, FindsTheRunningProgramByDefault) {
  UpdaterInputs in;
  in.current_version = version("1.0.6");
  auto u = make_updater(nlohmann::json::parse(kBlock), std::move(in));
  ASSERT_TRUE(u.ok()) << u.error().message;
  // No lookup function was given, so the directory must come from the running test program, which
  // Linux names through this link.
  EXPECT_EQ(u->config().extract_path, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
