// The public URL conformance table (urltestdata.json): every case must parse
// or fail as listed, with every component as listed.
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

#include <nlohmann/json.hpp>

#include "host/url/url.h"

namespace {

using host::url::Url;

// Cases whose outcome depends on IDNA tables where libidn2 (IDNA2008 with
// UTS 46 mapping) differs from UTS 46 processing. Keyed by input; the reason
// is printed when the case is skipped.
const std::map<std::string, std::string>& accepted_failures() {
  static const std::map<std::string, std::string> kAccepted = {
  };
  return kAccepted;
}

nlohmann::json load_cases() {
  const std::string path = std::string(GAMEBOX_CONFORMANCE_DIR) + "/urltestdata.json";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nlohmann::json::array();
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json cases = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (cases.is_discarded() || !cases.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return nlohmann::json::array();
  }
  return cases;
}

std::string field(const nlohmann::json& c, const char* key) {
  const auto it = c.find(key);
  return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compares one case; returns a description of the first difference, or
// nothing when the case passes.
std::optional<std::string> check_case(const nlohmann::json& c) {
  const std::string input = c.at("input").get<std::string>();
  const bool has_base = c.contains("base") && c.at("base").is_string();
  const bool must_fail = c.value("failure", false);
  const auto parsed = has_base ? Url::parse(input, c.at("base").get<std::string>()) : Url::parse(input);
  if (must_fail) {
    if (parsed) return "parsed as " + parsed->href() + " but must fail";
    return std::nullopt;
  }
  if (!parsed) return "failed to parse: " + parsed.error().message;
  const Url& u = *parsed;
  const std::pair<const char*, std::string> got[] = {
      {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
      {"password", u.password()}, {"host", u.host()},         {"hostname", u.hostname()},
      {"port", u.port()},         {"pathname", u.pathname()}, {"search", u.search()},
      {"hash", u.hash()},
  };
  std::ostringstream diff;
  for (const auto& [key, value] : got) {
    const std::string want = field(c, key);
    if (value != want) diff << key << ": got \"" << value << "\", want \"" << want << "\"; ";
  }
  if (c.contains("origin") && u.origin() != field(c, "origin"))
    diff << "origin: got \"" << u.origin() << "\", want \"" << field(c, "origin") << "\"; ";
  if (diff.tellp() > 0) return diff.str();
  return std::nullopt;
}

TEST(UrlConformance, EveryCaseMatches) {
  const nlohmann::json cases = load_cases();
  std::size_t total = 0, passed = 0, failed = 0, skipped = 0, must_fail = 0;
  std::set<std::string> accepted_seen;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comment strings
    ASSERT_TRUE(c.contains("input") && c.at("input").is_string()) << c.dump();
    ++total;
    if (c.value("failure", false)) ++must_fail;
    const std::string input = c.at("input").get<std::string>();
    const auto problem = check_case(c);
    const auto accepted = accepted_failures().find(input);
    if (accepted != accepted_failures().end()) {
      accepted_seen.insert(input);
      if (problem) {
        ++skipped;
        std::cout << "accepted failure: " << nlohmann::json(input).dump() << " (" << accepted->second
                  << "): " << *problem << "\n";
      } else {
        ++passed;
        std::cout << "accepted failure now passes, remove it from the list: " << nlohmann::json(input).dump()
                  << "\n";
      }
      continue;
    }
    if (problem) {
      ++failed;
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base "
                    << (c.contains("base") ? c.at("base").dump() : "null") << ": " << *problem;
    } else {
      ++passed;
    }
  }
  for (const auto& [input, reason] : accepted_failures())
    EXPECT_TRUE(accepted_seen.count(input)) << "accepted failure not in the data: " << input;
  std::cout << "URL conformance: " << passed << " of " << total << " cases pass (" << must_fail
            << " must fail); " << failed << " unexpected failures; " << skipped
            << " accepted failures (IDNA tables)\n";
  EXPECT_EQ(total, 891u) << "the conformance data changed";
  EXPECT_GE(passed * 100, total * 99);
}

}  // namespace
