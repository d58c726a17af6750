/*
 * Keeps one nlohmann::json inside a raw byte buffer, so that code holding a JsonValue needs only
 * the forward declaration. Every constructor builds the value in place, get() gives access to it,
 * and the destructor ends its life.
 */
#include "host/base/json_value.h"

#include <new>
#include <utility>

#include <nlohmann/json.hpp>

namespace host {

JsonValue::JsonValue() noexcept {
  // Checked here because the full type is known here; a library update that enlarges it stops the
  // build.
  static_assert(sizeof(nlohmann::json) <= kSize, "JsonValue's storage is too small for nlohmann::json");
  static_assert(alignof(nlohmann::json) <= kAlign, "JsonValue's storage is aligned too weakly for nlohmann::json");
  ::new (static_cast<void*>(storage_)) nlohmann::json();
}
JsonValue::JsonValue(const nlohmann::json& value) { ::new (static_cast<void*>(storage_)) nlohmann::json(value); }
JsonValue::JsonValue(nlohmann::json&& value) noexcept {
  ::new (static_cast<void*>(storage_)) nlohmann::json(std::move(value));
}
JsonValue::JsonValue(const JsonValue& other) { ::new (static_cast<void*>(storage_)) nlohmann::json(other.get()); }
JsonValue::JsonValue(JsonValue&& other) noexcept {
  ::new (static_cast<void*>(storage_)) nlohmann::json(std::move(other.get()));
}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  get() = other.get();
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  get() = std::move(other.get());
  return *this;
}
// Placement new has no automatic counterpart, so the value is destroyed by hand.
JsonValue::~JsonValue() { get().~basic_json(); }

const nlohmann::json& JsonValue::get() const noexcept {
  // The buffer has a different type from the object in it; std::launder yields a valid pointer to
  // that object.
  return *std::launder(reinterpret_cast<const nlohmann::json*>(storage_));
}
nlohmann::json& JsonValue::get() noexcept { return *std::launder(reinterpret_cast<nlohmann::json*>(storage_)); }

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

}  // namespace host
