/*
 * Keeps the resources of all pages in one map from id to entry, guarded by a mutex. Lookup,
 * closing and listing compare the whole owner, window and document, whereas release_window goes by
 * the window alone and so also takes what earlier documents left. Removed resources are handed
 * back to the caller, who decides where the last reference is dropped. Two free functions read
 * resource and channel ids out of JSON values.
 */
#include "host/core/resources.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace host {

Result<std::uint32_t> ResourceTable::add(const ResourceOwner& owner, std::shared_ptr<Resource> resource) {
  if (!resource) return Error("no resource to add");
  // Measured once, before the lock is taken, and stored in the entry. Later totals use this figure
  // even if the resource changes its size.
  const std::size_t bytes = resource->memory_size();
  std::lock_guard lock(mu_);
  std::size_t count = 0, held = 0;
  for (const auto& [rid, e] : entries_) {
    if (!(e.owner == owner)) continue;
    ++count;
    held += e.bytes;
  }
  if (count >= kMaxPerPage)
    return Error("this page holds too many resources (" + std::to_string(kMaxPerPage) + "); close some first");
  // Testing `bytes` alone first keeps the subtraction from wrapping below zero. With 200 MiB held,
  // another 56 MiB just fits into 256, and one byte more is refused.
  if (bytes > kMaxBytesPerPage || held > kMaxBytesPerPage - bytes)
    return Error("this page's resources would hold more than " + std::to_string(kMaxBytesPerPage >> 20) +
                 " MiB; close some first");
  // Ids start at 1. At the top of the range adding fails, because wrapping round would hand out
  // old ids again.
  if (last_ == UINT32_MAX) return Error("no resource ids are left");
  const std::uint32_t rid = ++last_;
  entries_.emplace(rid, Entry{owner, std::move(resource), bytes});
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(const ResourceOwner& owner, std::uint32_t rid) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(rid);
  // An unknown id and one held by another page give the same result, so the caller cannot tell
  // them apart.
  if (it == entries_.end() || !(it->second.owner == owner)) return nullptr;
  return it->second.resource;
}

Result<std::shared_ptr<Resource>> ResourceTable::close(const ResourceOwner& owner, std::uint32_t rid) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || !(it->second.owner == owner))
    return Error("resource id " + std::to_string(rid) + " is not held by this page");
  auto resource = std::move(it->second.resource);
  entries_.erase(it);
  return resource;
}

std::vector<std::shared_ptr<Resource>> ResourceTable::release_window(const std::string& window) {
  std::vector<std::shared_ptr<Resource>> out;
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.owner.window == window) {
      // The pointer is moved out before its entry is erased; erase returns the next position, so
      // this branch must not advance the iterator itself.
      out.push_back(std::move(it->second.resource));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> ResourceTable::held_by(
    const ResourceOwner& owner) const {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> out;
  std::lock_guard lock(mu_);
  for (const auto& [rid, e] : entries_)
    if (e.owner == owner) out.emplace_back(rid, e.resource);
  return out;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// Accepts a whole number in each form the JSON library stores: unsigned, signed or floating. 3 and
// 3.0 both give 3, while -1, 3.5 and 4294967296 give nothing.
std::optional<std::uint32_t> rid_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= UINT32_MAX) return static_cast<std::uint32_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v <= static_cast<std::int64_t>(UINT32_MAX)) return static_cast<std::uint32_t>(v);
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. The cast back then rejects fractions.
    if (d >= 0 && d <= UINT32_MAX && static_cast<double>(static_cast<std::uint32_t>(d)) == d)
      return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_channel(const nlohmann::json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (!std::string_view(s).starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(s).substr(kPrefix.size());
  // Fifteen digits cannot overflow 64 bits, and they stay below 2^53, so a JavaScript number holds
  // such an id exactly.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t id = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The end pointer must reach the last digit, or "12x" would pass as 12. Zero is refused, but
  // leading zeros are not: "007" gives 7.
  if (ec != std::errc() || p != digits.data() + digits.size() || id == 0) return std::nullopt;
  return id;
}

}  // namespace host
