// One endpoint's answer to the update check, and the check built on it.
// Internal to the updater.
//
// The check's requests go through a fetcher: in the updater library it is an
// HTTP GET in the calling process; the game box runs each one in a short-lived
// helper program instead (gamebox-update-check), so that the program itself
// never loads libcurl and its TLS libraries for the check, which run at every
// start and would otherwise stay mapped for the rest of the run. The request
// and the answer cross as CBOR on the helper's standard input and output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/updater/http.h"
#include "host/updater/updater.h"

namespace host::updater::detail {

// The file name of the helper program, next to the updater module.
inline constexpr const char* kCheckHelperName = "gamebox-update-check";

struct ManifestRequest {
  std::string url;
  Headers headers;
  std::string ca_bundle;  // PEM
  Limits limits;
};

// The answer of one endpoint: the outcome of the GET (head.status is set,
// head.headers is not carried) and the body of a successful answer, at most
// limits.max_manifest_bytes.
struct ManifestAnswer {
  HttpOutcome outcome;
  std::string body;
};

using ManifestFetcher = std::function<ManifestAnswer(const ManifestRequest&)>;

// The GET in this process (libcurl).
ManifestAnswer fetch_manifest(const ManifestRequest& request);

// Asks the endpoints in order through `fetch` and decides whether the first
// valid manifest offers a newer release.
Result<std::optional<UpdateRecord>> check_endpoints(const UpdaterConfig& config, const ManifestFetcher& fetch);

// ---- The helper's protocol ----------------------------------------------

// The most that a request may take on the helper's standard input.
inline constexpr std::size_t kMaxRequestBytes = 32u << 20;
// What an answer may add to its body on the helper's standard output.
inline constexpr std::size_t kAnswerOverheadBytes = 1u << 20;

// Reads `fd` to its end into `out`, at most `max` bytes; false on a read
// error or when there were more.
bool read_to_end(int fd, std::vector<std::uint8_t>& out, std::size_t max);

std::vector<std::uint8_t> encode_request(const ManifestRequest& request);
// Fails on anything that is not a request of this form.
Result<ManifestRequest> decode_request(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encode_answer(const ManifestAnswer& answer);
// Fails on anything that is not an answer of this form, or whose body is
// larger than `max_body`.
Result<ManifestAnswer> decode_answer(std::span<const std::uint8_t> bytes, std::uint64_t max_body);

}  // namespace host::updater::detail
