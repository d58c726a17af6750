// URL patterns, permission patterns and label globs.
//
// Input: one flags byte, then fields separated by "\n".
//   flags & 3: 0 constructor string: pattern, pattern base, then inputs
//              1 component dictionary: nine fields (protocol, username,
//                password, hostname, port, pathname, search, hash, base URL;
//                a field "\xff" is left out), then inputs
//              2 permission pattern: the text, then URLs to test
//              3 label glob: the glob, then labels to match
//   flags & 4: ignore case
//   flags & 8: the inputs are one dictionary (nine fields as above) instead
//              of pairs of URL and base
//
// Checks: test() and exec() agree, for strings and for parsed URLs; an input
// that does not parse matches nothing; a match reports the URL's components
// and groups taken from them; a glob without special characters
// matches only itself.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/urlpattern/glob.h"
#include "host/urlpattern/urlpattern.h"

namespace {

using host::urlpattern::ComponentResult;
using host::urlpattern::Glob;
using host::urlpattern::Init;
using host::urlpattern::MatchResult;
using host::urlpattern::Options;
using host::urlpattern::UrlPattern;
using Fields = std::vector<std::string_view>;

constexpr std::size_t kInitFields = 9;
constexpr std::size_t kMaxInputs = 8;

// Regular expressions in URL patterns come only from the program's own
// configuration. std::regex backtracks exponentially on some of them (many
// repetitions that may match empty: "*****(x)" already needs minutes), which
// says nothing about the code under test; so a pattern with a regexp group
// keeps to a few repetitions and is matched against short inputs only.
constexpr std::size_t kMaxRegexRepeats = 8;
constexpr std::size_t kMaxRegexInput = 24;

bool costly_regexp(const Fields& f, std::size_t count) {
  std::size_t repeats = 0;
  bool group = false;
  for (std::size_t i = 0; i < count && i < f.size(); ++i) {
    for (char c : f[i]) {
      group = group || c == '(';
      repeats += c == '*' || c == '+' || c == '?' || c == '{';
    }
  }
  return group && repeats > kMaxRegexRepeats;
}

std::optional<std::string> field(const Fields& f, std::size_t i) {
  if (i >= f.size() || f[i] == "\xff") return std::nullopt;
  return std::string(f[i]);
}

Init read_init(const Fields& f, std::size_t at) {
  Init init;
  std::optional<std::string>* slots[kInitFields] = {&init.protocol, &init.username, &init.password,
                                                     &init.hostname, &init.port,     &init.pathname,
                                                     &init.search,   &init.hash,     &init.base_url};
  for (std::size_t i = 0; i < kInitFields; ++i) *slots[i] = field(f, at + i);
  return init;
}

std::array<std::string, 8> components(const UrlPattern& p) {
  return {p.protocol(), p.username(), p.password(), p.hostname(),
          p.port(),     p.pathname(), p.search(),   p.hash()};
}

std::string joined(const UrlPattern& p) {
  std::string out;
  for (const auto& c : components(p)) out += c + " | ";
  return out;
}

// A match reports the URL's own components, and every group is a part of
// its component.
void check_result(const MatchResult& r, const host::url::Url& u, const std::string& pattern) {
  const std::string search = u.query().value_or(""), hash = u.fragment().value_or("");
  const std::pair<const ComponentResult*, std::string> expected[] = {
      {&r.protocol, u.scheme()},   {&r.username, u.username()}, {&r.password, u.password()},
      {&r.hostname, u.hostname()}, {&r.port, u.port()},         {&r.pathname, u.pathname()},
      {&r.search, search},         {&r.hash, hash}};
  for (const auto& [component, value] : expected) {
    FUZZ_CHECK(component->input == value, "pattern", pattern, "href", u.href(), "component", component->input,
               "expected", value);
    for (const auto& [name, group] : component->groups) {
      if (group) FUZZ_CHECK(value.find(*group) != std::string::npos, "pattern", pattern, "group", name, "value", *group);
    }
  }
}

void check_string_input(const UrlPattern& p, std::string_view input, std::optional<std::string_view> base) {
  if (p.has_regexp_groups() && input.size() + base.value_or("").size() > kMaxRegexInput) return;
  const bool t = p.test(input, base);
  const auto e = p.exec(input, base);
  FUZZ_CHECK(t == e.has_value(), "pattern", joined(p), "input", input, "base", base.value_or("(none)"));
  // Matching a string is matching the URL it parses to.
  auto url = base ? host::url::Url::parse(input, *base) : host::url::Url::parse(input);
  if (url.ok()) {
    FUZZ_CHECK(p.test(*url) == t, "pattern", joined(p), "input", input, "href", url->href());
    FUZZ_CHECK(p.exec(*url).has_value() == t, "pattern", joined(p), "input", input);
    if (e) check_result(*e, *url, joined(p));
  } else {
    FUZZ_CHECK(!t, "pattern", joined(p), "input", input, "base", base.value_or("(none)"));
  }
}

void run_inputs(const UrlPattern& p, const Fields& f, std::size_t at, bool dictionary_input) {
  // (A pattern's component strings do not always compile back to the same
  // pattern: the standard keeps a default port that is not written exactly,
  // drops a leading "#" or "?" of a dictionary's fragment or query, and can
  // write "**" for two wildcards that stood apart. So nothing is checked here.)

  if (dictionary_input) {
    std::size_t length = 0;
    for (std::size_t i = at; i < f.size() && i < at + kInitFields; ++i) length += f[i].size();
    if (p.has_regexp_groups() && length > kMaxRegexInput) return;
    const Init in = read_init(f, at);
    (void)p.exec(in);
    return;
  }
  for (std::size_t i = at, n = 0; i < f.size() && n < kMaxInputs; i += 2, ++n) {
    const std::optional<std::string_view> base = i + 1 < f.size() && !f[i + 1].empty()
                                                      ? std::optional(f[i + 1])
                                                      : std::nullopt;
    check_string_input(p, f[i], base);
  }
}

void run_glob(const Fields& f) {
  auto g = Glob::compile(f[0]);
  if (!g.ok()) return;
  FUZZ_CHECK(g->text() == f[0], "glob", f[0]);
  // Printable ASCII without special characters: a literal label.
  bool plain = f[0].find_first_of("*?[]\\") == std::string_view::npos;
  for (unsigned char ch : f[0]) plain = plain && ch >= 0x20 && ch < 0x7f;
  if (plain) FUZZ_CHECK(g->matches(f[0]), "glob", f[0]);
  for (std::size_t i = 1; i < f.size() && i <= kMaxInputs; ++i) {
    const bool m = g->matches(f[i]);
    if (plain) FUZZ_CHECK(m == (f[i] == f[0]), "glob", f[0], "label", f[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const Fields f = fuzz_support::split(fuzz_support::as_text(data + 1, size - 1), '\n');
  const Options options{(flags & 4) != 0};
  const bool dictionary_input = (flags & 8) != 0;

  const std::size_t pattern_fields = (flags & 3) == 1 ? kInitFields : 1;
  if ((flags & 3) != 3 && costly_regexp(f, pattern_fields)) return 0;

  switch (flags & 3) {
    case 0: {
      const std::optional<std::string_view> base =
          f.size() > 1 && !f[1].empty() ? std::optional(f[1]) : std::nullopt;
      auto p = UrlPattern::compile(f[0], base, options);
      if (p.ok()) run_inputs(*p, f, 2, dictionary_input);
      break;
    }
    case 1: {
      auto p = UrlPattern::compile(read_init(f, 0), options);
      if (p.ok()) run_inputs(*p, f, kInitFields, dictionary_input);
      break;
    }
    case 2: {
      auto p = host::urlpattern::compile_permission_pattern(f[0]);
      if (!p.ok()) break;
      for (std::size_t i = 1; i < f.size() && i <= kMaxInputs; ++i) check_string_input(*p, f[i], std::nullopt);
      break;
    }
    case 3:
      run_glob(f);
      break;
  }
  return 0;
}
