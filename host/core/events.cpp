/*
 * Decides which page listeners an emitted event reaches and keeps the list of them. Targets sent
 * by pages are parsed into a kind and a label, stored with each listener, and compared with the
 * emitted target when receivers are collected. The list and the id counter share one mutex, which
 * every registry method holds for its whole run, while parsing and matching touch no shared state.
 * Callers get copies of the matches, so delivery happens outside the lock.
 */
#include "host/core/events.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace host {

Result<EventTarget> parse_event_target(const nlohmann::json& value) {
  if (value.is_null()) return EventTarget{};
  if (value.is_string()) return EventTarget{EventTarget::Kind::AnyLabel, value.get<std::string>()};
  if (!value.is_object()) return Error("the event target must be a label or {kind, label}");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return Error("the event target has no `kind`");
  const auto& k = kind->get_ref<const std::string&>();
  using K = EventTarget::Kind;
  // Any and App carry no label, so one sent along with them is ignored.
  if (k == "Any") return EventTarget{K::Any, {}};
  if (k == "App") return EventTarget{K::App, {}};
  K parsed;
  if (k == "AnyLabel") {
    parsed = K::AnyLabel;
  } else if (k == "Window") {
    parsed = K::Window;
  } else if (k == "Webview") {
    parsed = K::Webview;
  } else if (k == "WebviewWindow") {
    parsed = K::WebviewWindow;
  } else {
    return Error("unknown event target kind `" + k + "`");
  }
  auto label = value.find("label");
  if (label == value.end() || !label->is_string()) return Error("the event target `" + k + "` needs a `label`");
  return EventTarget{parsed, label->get<std::string>()};
}

// The order of the tests matters: Any and App are settled first, so that labels are compared only
// between two kinds that have one.
bool target_accepts(const EventTarget& listener, std::string_view page, const EventTarget& sent) {
  using K = EventTarget::Kind;
  if (sent.kind == K::Any) return true;
  if (listener.kind == K::Any) {
    // This must precede the rewrite below, since a WebviewWindow listener refuses App. The rewrite
    // recurses only once. On page "main", an event for Window "main" is compared with
    // WebviewWindow "main" and accepted; one for Window "other" fails on the label.
    if (sent.kind == K::App) return true;
    // A listener on Any listens in its own page, which is a webview window.
    return target_accepts(EventTarget{K::WebviewWindow, std::string(page)}, page, sent);
  }
  if (listener.kind == K::App || sent.kind == K::App) return listener.kind == sent.kind;
  if (listener.label != sent.label) return false;
  if (listener.kind == sent.kind || listener.kind == K::AnyLabel || sent.kind == K::AnyLabel) return true;
  // With equal labels, only Window against Webview is left to fail here.
  return listener.kind == K::WebviewWindow || sent.kind == K::WebviewWindow;
}

// Works on bytes with explicit ASCII ranges, so the locale has no influence and any non-ASCII
// letter is refused.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxEventNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<std::uint64_t> EventRegistry::listen(const std::string& webview, std::string event, EventTarget target,
                                            std::uint64_t handler) {
  std::lock_guard lock(mu_);
  // Counting and adding happen under one lock, so simultaneous calls cannot pass the cap together:
  // with 1023 held one more is accepted, with 1024 it is refused.
  auto held = std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.webview == webview; });
  if (static_cast<std::size_t>(held) >= kMaxListenersPerWebview)
    return Error("this page already holds " + std::to_string(kMaxListenersPerWebview) + " event listeners");
  // Ids are shared by all pages and not reused after a removal, so a late unlisten cannot hit a
  // newer listener.
  std::uint64_t id = next_id_++;
  listeners_.push_back({webview, std::move(event), std::move(target), handler, id});
  return id;
}

// Id, page and event must all match, so a page cannot remove another page's listener by guessing
// its id.
bool EventRegistry::unlisten(const std::string& webview, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.webview == webview && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

// The result is a snapshot: a listener may be removed before the caller delivers to it.
std::vector<EventRegistry::Delivery> EventRegistry::receivers(std::string_view event, const EventTarget& target) const {
  std::lock_guard lock(mu_);
  std::vector<Delivery> out;
  for (const auto& l : listeners_)
    if (l.event == event && target_accepts(l.target, l.webview, target)) out.push_back({l.webview, l.handler, l.id});
  return out;
}

// The id counter runs on, so a page loaded later under the same label gets fresh ids.
void EventRegistry::forget_webview(const std::string& webview) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

std::size_t EventRegistry::count(const std::string& webview) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.webview == webview; }));
}

}  // namespace host
