// The update check helper's request (what the helper reads) and answer (what
// the game box reads back).
//
// Input: the bytes on either side.
//
// Checks: whatever decodes encodes to something that decodes to the same
// values; an answer's body never exceeds the bound it was read with.
#include <string>

#include "fuzz_support.h"
#include "host/updater/manifest_fetch.h"

namespace {

using namespace host::updater::detail;

constexpr std::uint64_t kBodyBound = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view input = fuzz_support::as_text(data, size);

  if (auto request = decode_request(bytes)) {
    auto again = decode_request(encode_request(*request));
    FUZZ_CHECK(again.ok(), "input", input);
    FUZZ_CHECK(again->url == request->url && again->headers == request->headers &&
                   again->ca_bundle == request->ca_bundle &&
                   again->limits.max_manifest_bytes == request->limits.max_manifest_bytes &&
                   again->limits.max_redirects == request->limits.max_redirects &&
                   again->limits.low_speed_bytes == request->limits.low_speed_bytes &&
                   again->limits.low_speed_time == request->limits.low_speed_time &&
                   again->limits.connect_timeout == request->limits.connect_timeout,
               "input", input);
  }

  if (auto answer = decode_answer(bytes, kBodyBound)) {
    FUZZ_CHECK(answer->body.size() <= kBodyBound, "input", input);
    auto again = decode_answer(encode_answer(*answer), kBodyBound);
    FUZZ_CHECK(again.ok(), "input", input);
    FUZZ_CHECK(again->outcome.kind == answer->outcome.kind && again->outcome.error == answer->outcome.error &&
                   again->outcome.head.status == answer->outcome.head.status && again->body == answer->body,
               "input", input);
  }
  return 0;
}
