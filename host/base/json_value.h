// One JSON value held by value, for types that carry JSON (command arguments,
// service settings, window effects, permission scopes) in headers that only
// forward-declare nlohmann::json. Code that reads or builds the value includes
// <nlohmann/json.hpp> itself and works on get(); the box converts both ways.
#pragma once

#include <cstddef>

#include <nlohmann/json_fwd.hpp>

namespace host {

class JsonValue {
 public:
  JsonValue() noexcept;  // null
  JsonValue(const nlohmann::json& value);
  JsonValue(nlohmann::json&& value) noexcept;
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;  // leaves `other` null
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  const nlohmann::json& get() const noexcept;
  nlohmann::json& get() noexcept;
  operator const nlohmann::json&() const noexcept { return get(); }
  operator nlohmann::json&() noexcept { return get(); }
  const nlohmann::json& operator*() const noexcept { return get(); }
  nlohmann::json& operator*() noexcept { return get(); }
  const nlohmann::json* operator->() const noexcept { return &get(); }
  nlohmann::json* operator->() noexcept { return &get(); }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  // The value itself, in place: no allocation beyond the value's own. The
  // size and alignment are checked against nlohmann::json where it is complete.
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kAlign = 8;
  alignas(kAlign) unsigned char storage_[kSize];
};

}  // namespace host
