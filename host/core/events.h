// Events between pages: the listeners that pages register, the targets they
// listen on, and who receives an emitted event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/base/result.h"

namespace host {

// Who an event is for, or what a listener listens on. A label names a window
// and, since every window holds one webview of the same label, its webview.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel, Window, Webview and WebviewWindow

  bool operator==(const EventTarget&) const = default;
};

// A target as the page bridge sends it: {kind, label} or a label text
// (AnyLabel); absent or null is Any.
Result<EventTarget> parse_event_target(const nlohmann::json& value);

// Whether a listener on `listener`, registered by the page in webview
// `page`, receives an event sent to `sent`. An event sent to Any reaches
// every listener. A listener on Any receives what is sent to Any or App and
// what is sent to its own page's label. App matches App. Labelled targets
// match when the labels are equal and the kinds agree: equal kinds, AnyLabel
// with any kind, and WebviewWindow with Window or Webview (a webview window
// is both).
bool target_accepts(const EventTarget& listener, std::string_view page, const EventTarget& sent);

// Event names: 1 to kMaxEventNameBytes letters, digits, "-", "/", ":", "_".
inline constexpr std::size_t kMaxEventNameBytes = 512;
bool valid_event_name(std::string_view name);

// The listeners of all pages. Each belongs to the document of the webview
// that registered it and is forgotten when that document goes (a navigation)
// or its window closes; nothing is delivered into a page that did not ask.
class EventRegistry {
 public:
  // A page holds at most this many listeners; an emitted payload may take at
  // most this many bytes as JSON text.
  static constexpr std::size_t kMaxListenersPerWebview = 1024;
  static constexpr std::size_t kMaxPayloadBytes = 1u << 20;

  struct Delivery {
    std::string webview;
    std::uint64_t handler = 0;  // the page's callback id
    std::uint64_t id = 0;       // the listener's id
  };

  // Registers a listener of the page in `webview`; its id.
  Result<std::uint64_t> listen(const std::string& webview, std::string event, EventTarget target,
                               std::uint64_t handler);
  // Removes the listener `id` of `event` that the page in `webview` holds;
  // false when it has none such.
  bool unlisten(const std::string& webview, std::string_view event, std::uint64_t id);
  // The listeners that receive `event` sent to `target`, in the order they
  // were registered.
  std::vector<Delivery> receivers(std::string_view event, const EventTarget& target) const;
  // Forgets every listener of the page in `webview`.
  void forget_webview(const std::string& webview);
  std::size_t count(const std::string& webview) const;

 private:
  struct Listener {
    std::string webview;
    std::string event;
    EventTarget target;
    std::uint64_t handler = 0;
    std::uint64_t id = 0;
  };
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace host
