// Resources: objects that the host keeps for a page and names by a number
// (rid): images, menus and menu items, tray icons, updates and downloaded
// update packages. A resource belongs to the document that made it, in its
// window; only that document reaches it, and it is released when the window
// shows another document or closes, or when the page closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/base/result.h"

namespace host {

class Resource {
 public:
  virtual ~Resource() = default;
  // What the resource is ("image", "menu", "tray", "update", ...), for errors.
  virtual std::string_view kind() const = 0;
  // The memory the resource holds for its page, counted against the page's budget.
  virtual std::size_t memory_size() const { return 0; }
};

// The page that holds a resource: its window and the document it showed.
struct ResourceOwner {
  std::string window;
  std::uint64_t document = 0;
  bool operator==(const ResourceOwner&) const = default;
};

class ResourceTable {
 public:
  // What one page may hold at once; a hostile page gets an error, not memory.
  static constexpr std::size_t kMaxPerPage = 1024;
  static constexpr std::size_t kMaxBytesPerPage = 256u << 20;

  // Hands out a new id; ids are never reused in a run.
  Result<std::uint32_t> add(const ResourceOwner& owner, std::shared_ptr<Resource> resource);
  // The resource `rid` when `owner` holds it; nullptr otherwise (unknown,
  // closed, or another page's).
  std::shared_ptr<Resource> get(const ResourceOwner& owner, std::uint32_t rid) const;
  template <class T>
  std::shared_ptr<T> get_as(const ResourceOwner& owner, std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(get(owner, rid));
  }
  // Removes `rid`; the error names the id when the page holds no such resource.
  Result<std::shared_ptr<Resource>> close(const ResourceOwner& owner, std::uint32_t rid);
  // Removes every resource of a window. The caller drops what comes back on
  // the event-loop thread, where resources that hold widgets must die.
  std::vector<std::shared_ptr<Resource>> release_window(const std::string& window);
  // Every resource that a page holds, in id order.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<Resource>>> held_by(const ResourceOwner& owner) const;
  std::size_t size() const;

 private:
  struct Entry {
    ResourceOwner owner;
    std::shared_ptr<Resource> resource;
    std::size_t bytes = 0;
  };
  mutable std::mutex mu_;
  std::map<std::uint32_t, Entry> entries_;
  std::uint32_t last_ = 0;
};

// A resource id argument: a non-negative integer that fits 32 bits.
std::optional<std::uint32_t> rid_of(const nlohmann::json& value);

// A message channel of a page, as the page bridge passes it: the text
// "__CHANNEL__:" and the callback id.
std::optional<std::uint64_t> parse_channel(const nlohmann::json& value);

}  // namespace host
