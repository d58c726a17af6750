// The public URL Pattern conformance table (urlpatterntestdata.json): each
// case's construction result, component pattern strings and exec() result
// (input and groups per component), with the same defaults for unlisted
// components as the table's own harness.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/url/url.h"
#include "host/urlpattern/urlpattern.h"

namespace {

using host::urlpattern::ComponentResult;
using host::urlpattern::Init;
using host::urlpattern::MatchResult;
using host::urlpattern::Options;
using host::urlpattern::UrlPattern;
using json = nlohmann::json;

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

// Cases known to fail, by index in the table, with the reason. Each entry
// holds the case's pattern (as JSON) so that a changed table is noticed.
struct Accepted {
  std::string pattern;
  std::string reason;
};
const std::map<std::size_t, Accepted>& accepted_failures() {
  static const std::map<std::size_t, Accepted> kAccepted = {
  };
  return kAccepted;
}

// The table holds lone UTF-16 surrogates ("\ud83d " ...). A script engine
// turns them into U+FFFD when it makes a scalar-value string; do the same in
// the JSON text so that it parses as UTF-8.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](std::size_t at, unsigned& v) {
    if (at + 4 > text.size()) return false;
    v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = text[k];
      unsigned d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
      v = v * 16 + d;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    unsigned v = 0;
    if (text[i + 1] == 'u' && hex4(i + 2, v) && v >= 0xD800 && v <= 0xDFFF) {
      unsigned low = 0;
      const bool pair = v <= 0xDBFF && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0 &&
                        hex4(i + 8, low) && low >= 0xDC00 && low <= 0xDFFF;
      if (pair) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    out.push_back(text[i]);
    out.push_back(text[i + 1]);
    ++i;
  }
  return out;
}

json load_cases() {
  const std::string path = std::string(GAMEBOX_CONFORMANCE_DIR) + "/urlpatterntestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  json cases = json::parse(replace_lone_surrogates(text), nullptr, /*allow_exceptions=*/false);
  if (cases.is_discarded() || !cases.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return json::array();
  }
  return cases;
}

Init init_from(const json& o) {
  Init init;
  auto set = [&](const char* key, std::optional<std::string>& field) {
    const auto it = o.find(key);
    if (it != o.end() && it->is_string()) field = it->get<std::string>();
  };
  set("protocol", init.protocol);
  set("username", init.username);
  set("password", init.password);
  set("hostname", init.hostname);
  set("port", init.port);
  set("pathname", init.pathname);
  set("search", init.search);
  set("hash", init.hash);
  set("baseURL", init.base_url);
  return init;
}

Options options_from(const json& o) {
  Options options;
  options.ignore_case = o.value("ignoreCase", false);
  return options;
}

const std::string& pattern_string(const UrlPattern& p, const std::string& component) {
  if (component == "protocol") return p.protocol();
  if (component == "username") return p.username();
  if (component == "password") return p.password();
  if (component == "hostname") return p.hostname();
  if (component == "port") return p.port();
  if (component == "pathname") return p.pathname();
  if (component == "search") return p.search();
  return p.hash();
}

const ComponentResult& component_result(const MatchResult& r, const std::string& component) {
  if (component == "protocol") return r.protocol;
  if (component == "username") return r.username;
  if (component == "password") return r.password;
  if (component == "hostname") return r.hostname;
  if (component == "port") return r.port;
  if (component == "pathname") return r.pathname;
  if (component == "search") return r.search;
  return r.hash;
}

bool exactly_empty(const json& entry, const std::string& component) {
  const auto it = entry.find("exactly_empty_components");
  if (it == entry.end()) return false;
  for (const auto& c : *it) {
    if (c == component) return true;
  }
  return false;
}

// The expected pattern string of a component that the case does not list,
// derived as the table's harness does.
std::string expected_component(const json& entry, const std::string& component) {
  const json& pattern = entry.at("pattern");
  const auto obj = entry.find("expected_obj");
  if (obj != entry.end() && obj->is_object() && obj->contains(component)) return obj->at(component).get<std::string>();

  std::optional<host::url::Url> base;
  const bool first_is_object = !pattern.empty() && pattern[0].is_object();
  if (first_is_object && pattern[0].contains("baseURL") && pattern[0]["baseURL"].is_string() &&
      !pattern[0]["baseURL"].get<std::string>().empty()) {
    auto parsed = host::url::Url::parse(pattern[0]["baseURL"].get<std::string>());
    if (parsed) base = parsed.value();
  } else if (pattern.size() > 1 && pattern[1].is_string()) {
    auto parsed = host::url::Url::parse(pattern[1].get<std::string>());
    if (parsed) base = parsed.value();
  }

  static const std::map<std::string, std::vector<std::string>> kEarlier = {
      {"protocol", {}},
      {"username", {}},
      {"password", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (exactly_empty(entry, component)) return "";
  if (first_is_object && pattern[0].contains(component) && pattern[0][component].is_string() &&
      !pattern[0][component].get<std::string>().empty()) {
    return pattern[0][component].get<std::string>();
  }
  if (first_is_object) {
    for (const auto& earlier : kEarlier.at(component)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  if (base && component != "username" && component != "password") {
    if (component == "protocol") return base->scheme();
    if (component == "hostname") return base->hostname();
    if (component == "port") return base->port();
    if (component == "pathname") return base->pathname();
    if (component == "search") return base->search().empty() ? "" : base->search().substr(1);
    if (component == "hash") return base->hash().empty() ? "" : base->hash().substr(1);
  }
  return "*";
}

std::string show(const std::map<std::string, std::optional<std::string>>& groups) {
  std::string s = "{";
  for (const auto& [k, v] : groups) {
    if (s.size() > 1) s += ", ";
    s += k + ": " + (v ? "\"" + *v + "\"" : std::string("undefined"));
  }
  return s + "}";
}

enum class Outcome { Pass, Fail, Skip };
struct CaseResult {
  Outcome outcome = Outcome::Pass;
  std::string detail;  // the difference, or the reason for skipping
};

CaseResult skip(std::string why) { return {Outcome::Skip, std::move(why)}; }
CaseResult fail(std::string why) { return {Outcome::Fail, std::move(why)}; }

// Builds the pattern from the case's constructor arguments.
std::optional<host::Result<UrlPattern>> construct(const json& args, std::string& unsupported) {
  if (args.empty()) return UrlPattern::compile(Init{});
  if (args[0].is_object()) {
    if (args.size() == 1) return UrlPattern::compile(init_from(args[0]));
    if (args.size() == 2 && args[1].is_object()) return UrlPattern::compile(init_from(args[0]), options_from(args[1]));
    unsupported = "a component dictionary with a separate base URL (a type error in the script API)";
    return std::nullopt;
  }
  const std::string text = args[0].get<std::string>();
  if (args.size() == 1) return UrlPattern::compile(text);
  if (args.size() == 2 && args[1].is_string()) return UrlPattern::compile(text, args[1].get<std::string>());
  if (args.size() == 2 && args[1].is_object()) return UrlPattern::compile(text, std::nullopt, options_from(args[1]));
  if (args.size() == 3 && args[1].is_string() && args[2].is_object()) {
    return UrlPattern::compile(text, args[1].get<std::string>(), options_from(args[2]));
  }
  unsupported = "options before the base URL (a type error in the script API)";
  return std::nullopt;
}

CaseResult run_case(const json& entry) {
  std::string unsupported;
  auto built = construct(entry.at("pattern"), unsupported);
  if (!built) return skip(unsupported);
  const auto obj = entry.find("expected_obj");
  const bool must_fail = obj != entry.end() && obj->is_string() && *obj == "error";
  if (must_fail) {
    if (built->ok()) return fail("compiled, but construction must fail");
    return {};
  }
  if (!built->ok()) return fail("construction failed: " + built->error().message);
  const UrlPattern& pattern = built->value();

  std::ostringstream diff;
  for (const char* c : kComponents) {
    const std::string expected = expected_component(entry, c);
    if (pattern_string(pattern, c) != expected) {
      diff << c << " pattern \"" << pattern_string(pattern, c) << "\" != \"" << expected << "\"; ";
    }
  }

  const auto match = entry.find("expected_match");
  const auto inputs = entry.find("inputs");
  if (match != entry.end() && inputs != entry.end() && inputs->is_array()) {
    std::optional<MatchResult> result;
    bool tested = false;
    if (inputs->empty()) {
      result = pattern.exec(Init{});
    } else if ((*inputs)[0].is_object()) {
      if (inputs->size() > 1) {
        if (diff.str().empty()) return skip("a component dictionary with a separate base URL as input");
        return fail(diff.str());
      }
      result = pattern.exec(init_from((*inputs)[0]));
    } else {
      const std::string input = (*inputs)[0].get<std::string>();
      std::optional<std::string> base;
      if (inputs->size() > 1) base = (*inputs)[1].get<std::string>();
      result = pattern.exec(input, base);
      tested = pattern.test(input, base);
      if (tested != result.has_value()) diff << "test() disagrees with exec(); ";
    }
    if (match->is_null()) {
      if (result) diff << "matched, but must not match; ";
    } else if (match->is_object()) {
      if (!result) {
        diff << "did not match; ";
      } else {
        for (const char* c : kComponents) {
          std::string expected_input;
          std::map<std::string, std::optional<std::string>> expected_groups;
          if (match->contains(c) && !(*match)[c].is_null()) {
            expected_input = (*match)[c].value("input", "");
            for (const auto& [k, v] : (*match)[c]["groups"].items()) {
              expected_groups[k] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
            }
          } else if (!exactly_empty(entry, c)) {
            expected_groups["0"] = "";
          }
          const ComponentResult& got = component_result(*result, c);
          if (got.input != expected_input) diff << c << " input \"" << got.input << "\" != \"" << expected_input << "\"; ";
          if (got.groups != expected_groups) {
            diff << c << " groups " << show(got.groups) << " != " << show(expected_groups) << "; ";
          }
        }
      }
    }
  }
  if (!diff.str().empty()) return fail(diff.str());
  return {};
}

TEST(UrlPatternConformance, Table) {
  const json cases = load_cases();
  ASSERT_EQ(cases.size(), 369u) << "the table should hold 369 cases";

  std::size_t passed = 0;
  std::size_t run = 0;
  std::map<std::string, std::size_t> skipped;
  std::size_t accepted_seen = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& entry = cases[i];
    const std::string pattern_json = entry.at("pattern").dump();
    const CaseResult r = run_case(entry);
    const auto accepted = accepted_failures().find(i);
    if (accepted != accepted_failures().end()) {
      EXPECT_EQ(accepted->second.pattern, pattern_json) << "case " << i << ": the accepted-failure entry is stale";
    }
    if (r.outcome == Outcome::Skip) {
      ++skipped[r.detail];
      continue;
    }
    ++run;
    if (r.outcome == Outcome::Pass) {
      ++passed;
      EXPECT_TRUE(accepted == accepted_failures().end())
          << "case " << i << " " << pattern_json << " passes; remove it from the accepted failures";
      continue;
    }
    if (accepted != accepted_failures().end()) {
      ++accepted_seen;
      std::cout << "[ accepted ] case " << i << " " << pattern_json << ": " << accepted->second.reason << "\n";
      continue;
    }
    ADD_FAILURE() << "case " << i << " pattern " << pattern_json << " inputs "
                  << (entry.contains("inputs") ? entry["inputs"].dump() : "-") << ": " << r.detail;
  }
  std::size_t skipped_total = 0;
  for (const auto& [why, n] : skipped) skipped_total += n;
  std::cout << "URL pattern conformance: " << passed << " passed / " << run << " run (" << accepted_seen
            << " accepted failures), " << skipped_total << " skipped\n";
  for (const auto& [why, n] : skipped) std::cout << "  skipped " << n << ": " << why << "\n";
  EXPECT_GT(run, 300u);
}

}  // namespace
