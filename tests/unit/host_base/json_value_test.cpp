// The JSON box that public headers hold JSON values in: it owns its value
// like nlohmann::json does, so copies are deep, moves leave null behind, and
// comparisons look at the values.
#include "host/base/json_value.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using host::JsonValue;
using nlohmann::json;

// Values with and without storage of their own.
std::vector<json> samples() {
  // No two samples may be equal, because the comparison test expects equality only where the
  // indices match.
  return {
      json(),
      json(true),
      json(-7),
      json(2.5),
      json("a text longer than any small-string buffer, so that it lives on the heap"),
      json::array({1, "two", json::object({{"three", 3}})}),
      json::object({{"effects", json::array({"mica"})}, {"radius", 4}}),
  };
}

TEST(JsonValue, DefaultIsNull) {
  const JsonValue v;
  EXPECT_TRUE(v.get().is_null());
  EXPECT_EQ(v, JsonValue(json()));
}

TEST(JsonValue, HoldsWhatItWasGivenAndCopiesAreIndependent) {
  for (const json& sample : samples()) {
    SCOPED_TRACE(sample.dump());
    JsonValue original(sample);
    JsonValue copy(original);
    EXPECT_EQ(copy.get(), sample);
    // Writes through the reference that get() returns, so storage shared with the original would
    // show up in the next check.
    copy.get() = json{{"changed", true}};
    EXPECT_EQ(original.get(), sample);  // the copy did not share storage

    // The target already holds a value, so assignment has to replace it and not just fill an empty
    // box.
    JsonValue assigned(json("before"));
    assigned = original;
    EXPECT_EQ(assigned.get(), sample);
    assigned.get() = json(0);
    EXPECT_EQ(original.get(), sample);
  }
}

TEST(JsonValue, MovesTakeTheValueAndLeaveNull) {
  for (const json& sample : samples()) {
    SCOPED_TRACE(sample.dump());
    // For the null sample, the checks after the move hold trivially. The others show that the
    // source is really reset.
    JsonValue from(sample);
    JsonValue to(std::move(from));
    EXPECT_EQ(to.get(), sample);
    EXPECT_TRUE(from.get().is_null());  // NOLINT(bugprone-use-after-move): a moved-from box is null

    JsonValue assigned(json::array({1, 2, 3}));
    assigned = std::move(to);
    EXPECT_EQ(assigned.get(), sample);
    EXPECT_TRUE(to.get().is_null());  // NOLINT(bugprone-use-after-move)

    json taken = sample;
    // Covers construction from a JSON rvalue. What is left in the source is not checked here.
    const JsonValue from_json(std::move(taken));
    EXPECT_EQ(from_json.get(), sample);
  }
}

TEST(JsonValue, SelfCopyAssignmentKeepsTheValue) {
  JsonValue v(json::object({{"k", json::array({1, 2})}}));
  JsonValue& same = v;
  // An assignment that released the old value before copying the new one would lose the data here,
  // as both are the same object.
  v = same;
  EXPECT_EQ(v.get(), json::object({{"k", json::array({1, 2})}}));
}

TEST(JsonValue, ComparesByValueAlsoInsideContainers) {
  const auto a = samples();
  // Seven samples give 49 pairs, of which only the 7 on the diagonal may compare equal.
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j)
      EXPECT_EQ(JsonValue(a[i]) == JsonValue(a[j]), i == j) << a[i].dump() << " vs " << a[j].dump();

  std::map<std::string, JsonValue> left{{"updater", json{{"pubkey", "x"}}}};
  std::map<std::string, JsonValue> right{{"updater", json{{"pubkey", "x"}}}};
  EXPECT_EQ(left, right);
  // The change goes through the box inside the map, so the map comparison has to see nested values
  // and not addresses.
  right.at("updater").get()["pubkey"] = "y";
  EXPECT_NE(left, right);

  std::optional<JsonValue> none;
  std::optional<JsonValue> some = json::object();
  // An engaged optional holding an empty object differs from one that holds nothing.
  EXPECT_NE(none, some);
  EXPECT_EQ(some, std::optional<JsonValue>(json::object()));
}

TEST(JsonValue, ConvertsToTheHeldValueWithoutCopying) {
  JsonValue v(json{{"n", 1}});
  const json& read = v;
  json& write = v;
  // Equal addresses prove that both conversions refer to the held value. A conversion that
  // returned a copy would also lose the write to "n" below.
  EXPECT_EQ(&read, &v.get());
  EXPECT_EQ(&write, &v.get());
  write["n"] = 2;
  EXPECT_EQ(v->at("n"), 2);
  EXPECT_EQ((*v)["n"], 2);
}

}  // namespace
