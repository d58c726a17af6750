// The resource table: ids, ownership by page, the bound on what one page may
// hold, release with the window; and the argument forms of ids and channels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/core/resources.h"

namespace {

// Checks the table that holds resources on behalf of pages, and the readers of resource ids and
// channel texts. Blob only claims a size: its bytes field is a number and nothing is allocated, so
// the size limit can be tried at no cost. An entry belongs to an owner, made of a window label and
// a number for the document, and get and close must be given that same owner. release_window goes
// by the label alone.
struct Blob : host::Resource {
  explicit Blob(std::size_t n = 0) : bytes(n) {}
  std::string_view kind() const override { return "blob"; }
  std::size_t memory_size() const override { return bytes; }
  std::size_t bytes;
};

// The first two share the window main but are different documents of it, so they count as
// different owners.
const host::ResourceOwner kMain{"main", 1};
const host::ResourceOwner kMainNext{"main", 2};
const host::ResourceOwner kPopup{"newwindow", 1};

TEST(ResourceTable, OnlyTheOwningPageReachesAndClosesAResource) {
  host::ResourceTable table;
  auto rid = table.add(kMain, std::make_shared<Blob>());
  ASSERT_TRUE(rid.ok());
  EXPECT_NE(table.get(kMain, *rid), nullptr);
  EXPECT_NE(table.get_as<Blob>(kMain, *rid), nullptr);
  // Another window, or a later document of the same window, does not reach it.
  EXPECT_EQ(table.get(kPopup, *rid), nullptr);
  EXPECT_EQ(table.get(kMainNext, *rid), nullptr);
  EXPECT_FALSE(table.close(kPopup, *rid).ok());
  EXPECT_EQ(table.size(), 1u);

  ASSERT_TRUE(table.close(kMain, *rid).ok());
  EXPECT_EQ(table.get(kMain, *rid), nullptr);
  auto again = table.close(kMain, *rid);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find(std::to_string(*rid)), std::string::npos);
}

TEST(ResourceTable, IdsAreNeverReused) {
  host::ResourceTable table;
  auto a = table.add(kMain, std::make_shared<Blob>());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(table.close(kMain, *a).ok());
  // Added after the first was closed, so an id handed out a second time would show here.
  auto b = table.add(kMain, std::make_shared<Blob>());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(table.close(kMain, 0).ok());
}

TEST(ResourceTable, APageHoldsABoundedNumberAndSize) {
  host::ResourceTable table;
  // Blobs of size zero, so that only the count can refuse the next one.
  for (std::size_t i = 0; i < host::ResourceTable::kMaxPerPage; ++i)
    ASSERT_TRUE(table.add(kMain, std::make_shared<Blob>()).ok()) << i;
  auto over = table.add(kMain, std::make_shared<Blob>());
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().message.find("too many"), std::string::npos);
  // Other pages are not affected by one page's bound.
  EXPECT_TRUE(table.add(kPopup, std::make_shared<Blob>()).ok());

  host::ResourceTable sized;
  // Two halves fill the limit exactly as long as the limit is even; with an odd one a byte would
  // be left over and the add of one byte would succeed.
  const std::size_t half = host::ResourceTable::kMaxBytesPerPage / 2;
  ASSERT_TRUE(sized.add(kMain, std::make_shared<Blob>(half)).ok());
  ASSERT_TRUE(sized.add(kMain, std::make_shared<Blob>(half)).ok());
  EXPECT_FALSE(sized.add(kMain, std::make_shared<Blob>(1)).ok());
  EXPECT_FALSE(sized.add(kPopup, std::make_shared<Blob>(host::ResourceTable::kMaxBytesPerPage + 1)).ok());
  // The blob refused just before was not charged to the page, or the full size would no longer
  // fit.
  EXPECT_TRUE(sized.add(kPopup, std::make_shared<Blob>(host::ResourceTable::kMaxBytesPerPage)).ok());
}

TEST(ResourceTable, ReleasingAWindowRemovesEveryDocumentsResourcesOfItOnly) {
  host::ResourceTable table;
  auto weak_probe = std::make_shared<Blob>();
  std::weak_ptr<Blob> weak = weak_probe;
  // Moved in, so the table holds the only strong reference and the weak pointer tells when the
  // blob dies.
  ASSERT_TRUE(table.add(kMain, std::move(weak_probe)).ok());
  ASSERT_TRUE(table.add(kMainNext, std::make_shared<Blob>()).ok());
  auto kept = table.add(kPopup, std::make_shared<Blob>());
  ASSERT_TRUE(kept.ok());

  auto released = table.release_window("main");
  EXPECT_EQ(released.size(), 2u);
  EXPECT_FALSE(weak.expired());  // the caller decides where they die
  released.clear();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table.get(kPopup, *kept), nullptr);
  EXPECT_EQ(table.held_by(kPopup).size(), 1u);
}

TEST(ResourceArguments, IdsAreWholeNumbersWithin32Bits) {
  struct Case {
    nlohmann::json value;
    std::optional<std::uint32_t> rid;
  };
  // 4294967295 is the largest 32-bit value, and one more is refused. A number with a zero fraction
  // passes, so 2.0 gives 2, but a number in quotes does not.
  const Case cases[] = {
      {1, 1u},           {0, 0u},       {4294967295ull, 4294967295u}, {4294967296ull, std::nullopt},
      {-1, std::nullopt}, {2.0, 2u},    {2.5, std::nullopt},          {"1", std::nullopt},
      {nullptr, std::nullopt}, {nlohmann::json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::rid_of(c.value), c.rid) << c.value.dump();
}

TEST(ResourceArguments, ChannelsAreTheBridgesChannelTexts) {
  struct Case {
    nlohmann::json value;
    std::optional<std::uint64_t> id;
  };
  // The prefix is matched with its case, and the rest must be digits to the end and not zero.
  // Sixteen nines would fit the 64-bit type and are still refused, so the upper bound is lower
  // than the type's own.
  const Case cases[] = {
      {"__CHANNEL__:1", 1u},          {"__CHANNEL__:123456", 123456u}, {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:0", std::nullopt}, {"__CHANNEL__:1x", std::nullopt}, {"__CHANNEL__:-1", std::nullopt},
      {"__channel__:1", std::nullopt}, {"__CHANNEL__:9999999999999999", std::nullopt},
      {7, std::nullopt},              {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::parse_channel(c.value), c.id) << c.value.dump();
}

}  // namespace
