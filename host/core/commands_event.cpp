// "plugin:event|": listen, unlisten, emit and emit_to.
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "host/core/commands.h"

namespace host {
namespace {

// This is 9007199254740991. Up to here a double represents every whole number exactly; from 2^53
// on, neighbouring integers start to share one double, and numbers in a page's JavaScript are
// doubles.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// Accepts a whole number in whichever of the JSON library's number forms it arrives, since the
// same id may be parsed as an integer or as a float.
Result<std::uint64_t> id_arg(const Invocation& inv, std::string_view key) {
  auto v = inv.json_arg(key);
  if (!v.ok()) return v.error();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= kMaxSafeInteger) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  if (v->is_number_float()) {
    // The range test must come before the cast, because converting a negative or too large double
    // to an unsigned integer is undefined. The round trip then detects fractions: 3.0 casts to 3
    // and compares equal, while 3.5 also casts to 3 and is refused.
    double d = v->get<double>();
    if (d >= 0 && d <= static_cast<double>(kMaxSafeInteger) && d == static_cast<double>(static_cast<std::uint64_t>(d)))
      return static_cast<std::uint64_t>(d);
  }
  return Error(inv.invalid_args(key, "expected a whole number"));
}

Result<std::string> event_arg(const Invocation& inv) {
  auto event = inv.string_arg("event");
  if (!event.ok()) return event.error();
  if (!valid_event_name(*event))
    return Error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`, at most " +
                 std::to_string(kMaxEventNameBytes) + " bytes");
  return event;
}

// Sends `event` with its payload to every listener that `target` reaches.
void emit(const std::shared_ptr<AppCore>& core, Invocation& inv, const EventTarget& target) {
  auto event = event_arg(inv);
  if (!event.ok()) return inv.reject(event.error().message);
  // An event emitted without a payload reaches its listeners with payload null.
  nlohmann::json payload = nullptr;
  if (inv.args().contains("payload")) payload = inv.args().at("payload");
  // A payload is sent on once per receiver: keep it to a size a page can take.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The limit applies to the serialised bytes, before the quoting below adds escapes; a text of
  // exactly 1048576 bytes still passes.
  if (text.size() > EventRegistry::kMaxPayloadBytes)
    return inv.reject("the event payload is larger than " + std::to_string(EventRegistry::kMaxPayloadBytes) +
                      " bytes");
  // One script per page, whatever the number of its listeners: the payload
  // travels into each page once.
  std::map<std::string, std::vector<EventRegistry::Delivery>> by_page;
  // The registry hands out copies, so its lock is no longer held while scripts run. Within a page
  // the deliveries keep their registration order.
  for (auto& r : core->events.receivers(*event, target)) by_page[r.webview].push_back(std::move(r));
  if (by_page.empty()) return inv.resolve(nullptr);
  // Dumping the text a second time turns it into a string literal: {"a":1} becomes "{\"a\":1}", so
  // the payload enters the script as data and not as code. The first dump replaced invalid UTF-8,
  // so this strict one cannot throw over it.
  const std::string quoted_payload = nlohmann::json(text).dump();
  const std::string quoted_event = nlohmann::json(*event).dump();
  for (const auto& [page, deliveries] : by_page) {
    std::string script = "(function () { var I = window.__GAMEBOX_INTERNALS__; if (!I) return; var t = " +
                         quoted_payload + ";\n";
    // Each listener gets its own JSON.parse result, so a callback that alters its payload does not
    // affect the next one.
    for (const auto& d : deliveries)
      script += "I.runCallback(" + std::to_string(d.handler) + ", {event: " + quoted_event +
                ", id: " + std::to_string(d.id) + ", payload: JSON.parse(t)});\n";
    script += "})();";
    // A page that has gone meanwhile simply receives nothing.
    (void)core->backend->eval_script(page, script);
  }
  inv.resolve(nullptr);
}

}  // namespace

// Each known command is answered through `inv` and yields true, even when refused: `return
// inv.reject(...), true` rejects first and then returns true. False leaves `inv` unanswered for
// the caller.
bool event_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  std::string_view n = inv.name();
  if (n == "listen") {
    auto event = event_arg(inv);
    if (!event.ok()) return inv.reject(event.error().message), true;
    auto target = parse_event_target(inv.args().value("target", nlohmann::json()));
    if (!target.ok()) return inv.reject(inv.invalid_args("target", target.error().message)), true;
    auto handler = id_arg(inv, "handler");
    if (!handler.ok()) return inv.reject(handler.error().message), true;
    // The owner is the calling webview's label taken from the invocation, not from an argument, so
    // a page can register listeners only for itself.
    auto id = core->events.listen(inv.webview_label(), std::move(*event), std::move(*target), *handler);
    if (!id.ok()) return inv.reject(id.error().message), true;
    inv.resolve(*id);
  } else if (n == "unlisten") {
    auto event = event_arg(inv);
    if (!event.ok()) return inv.reject(event.error().message), true;
    auto id = id_arg(inv, "eventId");
    if (!id.ok()) return inv.reject(id.error().message), true;
    // Removing a listener that is already gone is no error: once() races
    // with its own removal.
    (void)core->events.unlisten(inv.webview_label(), *event, *id);
    inv.resolve(nullptr);
  } else if (n == "emit") {
    emit(core, inv, EventTarget{});
  } else if (n == "emit_to") {
    auto target = parse_event_target(inv.args().value("target", nlohmann::json()));
    if (!target.ok()) return inv.reject(inv.invalid_args("target", target.error().message)), true;
    emit(core, inv, *target);
  } else {
    return false;
  }
  return true;
}

}  // namespace host
