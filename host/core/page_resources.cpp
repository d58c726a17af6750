/*
 * Connects page commands with the resource table and with message channels. The owner is built
 * from the sender's window label and the document that window shows at the time of the call, and
 * both closing a resource and making a channel rely on it. The argument readers turn JSON values
 * into ids and word their failures through the invocation. Commands on images, menus and tray
 * icons pass through to the backend; only closing is done here.
 */
#include "host/core/page_resources.h"

#include <nlohmann/json.hpp>

namespace host {

ResourceOwner page_of(const std::shared_ptr<AppCore>& core, const Invocation& inv) {
  return ResourceOwner{inv.window_label(), core->backend->page_document(inv.window_label())};
}

Result<std::uint32_t> rid_arg(const Invocation& inv, std::string_view key) {
  auto v = inv.json_arg(key);
  if (!v.ok()) return v.error();
  auto rid = rid_of(*v);
  if (!rid) return Error(inv.invalid_args(key, "expected a resource id"));
  return *rid;
}

void PageChannel::send(nlohmann::json message) {
  Backend& b = *core_->backend;
  std::lock_guard lock(mu_);
  // The number is taken under the lock, so two threads cannot get the same one: the first packet
  // carries index 0, the next 1.
  nlohmann::json packet = {{"index", next_++}, {"message", std::move(message)}};
  if (b.is_loop_thread()) {
    (void)b.send_to_page(page_.window, page_.document, id_, packet);
    return;
  }
  // Posted under the lock, so that the loop hands messages on in index order.
  (void)b.post([&b, page = page_, id = id_, packet = std::move(packet)] {
    (void)b.send_to_page(page.window, page.document, id, packet);
  });
}

// Each call makes a new channel object that counts from 0 and is bound to the document shown now.
Result<std::shared_ptr<PageChannel>> channel_arg(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                 std::string_view key) {
  auto v = inv.json_arg(key);
  if (!v.ok()) return v.error();
  auto id = parse_channel(*v);
  if (!id) return Error(inv.invalid_args(key, "expected a channel (\"__CHANNEL__:\" and a callback id)"));
  return std::make_shared<PageChannel>(core, page_of(core, inv), *id);
}

bool resources_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  const std::string_view service = inv.service();
  if (service == "image" || service == "menu" || service == "tray") return core->backend->resource_command(inv);
  // False leaves the command unanswered, and dispatch_invoke then rejects it as not found.
  if (service != "resources" || inv.name() != "close") return false;
  auto rid = rid_arg(inv, "rid");
  if (!rid.ok()) return inv.reject(rid.error().message), true;
  auto closed = core->resources.close(page_of(core, inv), *rid);
  if (!closed.ok()) return inv.reject(closed.error().message), true;
  // Dropped here, on the loop: a resource that holds widgets dies where they live.
  closed->reset();
  inv.resolve(nullptr);
  return true;
}

}  // namespace host
