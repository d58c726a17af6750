// The update check's GET in the calling process, over libcurl.
#include "host/updater/manifest_fetch.h"

namespace host::updater {

namespace detail {

ManifestAnswer fetch_manifest(const ManifestRequest& request) {
  const std::uint64_t max_bytes = request.limits.max_manifest_bytes;
  ManifestAnswer answer;
  std::optional<std::uint64_t> declared;
  BodyHandlers handlers;
  // Only the body of a successful answer is read.
  handlers.want_body = [&](const ResponseHead& head) {
    if (const std::string* len = head.find("Content-Length")) declared = parse_content_length(*len);
    return head.status >= 200 && head.status <= 299 && head.status != 204;
  };
  handlers.on_data = [&](std::string_view chunk) -> Status {
    // A manifest that announces more than the limit is refused before any
    // of it is kept.
    if ((declared && *declared > max_bytes) || chunk.size() > max_bytes - answer.body.size())
      return Error("the update manifest is larger than " + std::to_string(max_bytes) + " bytes");
    answer.body.append(chunk);
    return {};
  };
  answer.outcome = http_get(request.url, request.headers, request.ca_bundle, request.limits, handlers);
  answer.outcome.head.headers.clear();
  return answer;
}

}  // namespace detail

Result<std::optional<UpdateRecord>> Updater::check() const {
  return detail::check_endpoints(config_, detail::fetch_manifest);
}

}  // namespace host::updater
