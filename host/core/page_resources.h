// What the page-command services that hand out resources share: the page
// that sent a command, its message channels and the "plugin:resources|"
// service.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "host/core/backend.h"

namespace host {

// The page that sent `inv`: its window and the document shown there now.
// Loop thread.
ResourceOwner page_of(const std::shared_ptr<AppCore>& core, const Invocation& inv);

// The argument `key` as a resource id; the error is the invalid-arguments text.
Result<std::uint32_t> rid_arg(const Invocation& inv, std::string_view key);

// A message channel into one page. Messages are numbered from 0 and reach the
// page's handler in that order; nothing reaches a document that replaced the
// one that made the channel. Any thread.
class PageChannel {
 public:
  PageChannel(std::shared_ptr<AppCore> core, ResourceOwner page, std::uint64_t id)
      : core_(std::move(core)), page_(std::move(page)), id_(id) {}
  void send(nlohmann::json message);
  const ResourceOwner& page() const { return page_; }

 private:
  std::shared_ptr<AppCore> core_;
  ResourceOwner page_;
  std::uint64_t id_;
  std::mutex mu_;
  std::uint64_t next_ = 0;
};

// The channel argument `key` of `inv`; the error is the invalid-arguments text.
Result<std::shared_ptr<PageChannel>> channel_arg(const std::shared_ptr<AppCore>& core, const Invocation& inv,
                                                 std::string_view key);

// "plugin:resources|close" and the services whose objects are resources.
bool resources_service(const std::shared_ptr<AppCore>& core, Invocation& inv);

}  // namespace host
