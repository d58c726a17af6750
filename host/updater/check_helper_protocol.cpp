// The update check helper's request and answer as CBOR maps:
//   request  {"url": text, "headers": [[name, value], ...], "ca": text,
//             "limits": {"max_redirects", "max_manifest_bytes",
//                        "low_speed_bytes", "low_speed_time",
//                        "connect_timeout"}}   (times in seconds)
//   answer   {"kind": 0 done | 1 request failed | 2 body failed,
//             "error": text, "status": number, "body": bytes}
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "host/updater/manifest_fetch.h"

namespace host::updater::detail {

namespace {

using nlohmann::json;

// Turns the request and answer of one manifest fetch into CBOR and back, and reads a stream to its
// end under a size limit. Both decoders go through parse, which insists on a map, then take the
// fields one by one and return the first error instead of a partly filled struct. Numbers are
// range-checked before they are cast to their field types. Encoder and decoder must agree on the
// keys and on the numeric values of the outcome kind, so a change to one needs the same change in
// the other.
template <typename T>
Result<T> number_in(const json& obj, const char* key, T low, T high) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return Error(std::string("no number \"") + key + "\"");
  // CBOR keeps non-negative and negative integers apart, and so does the library. Reading 2^63 as
  // a signed number would turn it negative, so the two are compared separately.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // A negative low is left out of the comparison, because the cast would make -1 the largest
    // unsigned value and refuse nearly everything.
    if (v > static_cast<std::uint64_t>(high) || (low >= 0 && v < static_cast<std::uint64_t>(low)))
      return Error(std::string("\"") + key + "\" is out of range");
    return static_cast<T>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < static_cast<std::int64_t>(low) || v > static_cast<std::int64_t>(high))
    return Error(std::string("\"") + key + "\" is out of range");
  return static_cast<T>(v);
}

Result<std::string> text_in(const json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return Error(std::string("no text \"") + key + "\"");
  return it->get<std::string>();
}

// from_cbor throws on malformed or cut-off input and on bytes left over after the document; the
// catch turns that into an Error for the decoders to pass on.
Result<json> parse(std::span<const std::uint8_t> bytes, const char* what) {
  try {
    json doc = json::from_cbor(bytes.begin(), bytes.end());
    if (!doc.is_object()) return Error(std::string("the ") + what + " is not a map");
    return doc;
  } catch (const json::exception& e) {
    return Error(std::string("the ") + what + " is not CBOR: " + e.what());
  }
}

}  // namespace

// True means the end of the stream was reached, so the other side has to close its end first.
// False covers a read error as well as too much input, and out then keeps the chunks accepted so
// far. On entry out must not be larger than max.
bool read_to_end(int fd, std::vector<std::uint8_t>& out, std::size_t max) {
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Comparing with the room left avoids a sum that could overflow. With max 100 and 60 bytes
    // held, a chunk of 40 fits and one of 41 ends the read.
    if (static_cast<std::size_t>(n) > max - out.size()) return false;
    out.insert(out.end(), buf, buf + n);
  }
}

std::vector<std::uint8_t> encode_request(const ManifestRequest& request) {
  json headers = json::array();
  // A list of pairs, not a map, keeps the order of the headers and lets a name occur twice.
  for (const auto& [name, value] : request.headers) headers.push_back(json::array({name, value}));
  const Limits& l = request.limits;
  const json doc = {
      {"url", request.url},
      {"headers", std::move(headers)},
      {"ca", request.ca_bundle},
      {"limits",
       {{"max_redirects", l.max_redirects},
        {"max_manifest_bytes", l.max_manifest_bytes},
        {"low_speed_bytes", l.low_speed_bytes},
        {"low_speed_time", l.low_speed_time.count()},
        {"connect_timeout", l.connect_timeout.count()}}},
  };
  return json::to_cbor(doc);
}

// The size is checked before parsing, so an oversized request costs no decoding. An empty header
// list is accepted, but a missing one is an error.
Result<ManifestRequest> decode_request(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxRequestBytes) return Error("the request is too large");
  auto doc = parse(bytes, "request");
  if (!doc) return doc.error();
  ManifestRequest out;
  auto url = text_in(*doc, "url");
  if (!url) return url.error();
  out.url = std::move(*url);
  auto ca = text_in(*doc, "ca");
  if (!ca) return ca.error();
  out.ca_bundle = std::move(*ca);

  const auto headers = doc->find("headers");
  if (headers == doc->end() || !headers->is_array()) return Error("no list \"headers\"");
  for (const auto& h : *headers) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return Error("a header is not a [name, value] pair of texts");
    out.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  }

  const auto limits = doc->find("limits");
  if (limits == doc->end() || !limits->is_object()) return Error("no map \"limits\"");
  constexpr std::int64_t kDay = 24 * 60 * 60;
  auto redirects = number_in<long>(*limits, "max_redirects", 0, 1000);
  auto max_bytes = number_in<std::uint64_t>(*limits, "max_manifest_bytes", 0, std::uint64_t{1} << 40);
  auto low_bytes = number_in<long>(*limits, "low_speed_bytes", 0, 1l << 40);
  // Times are whole seconds up to one day: 86400 passes, 86401 is refused.
  auto low_time = number_in<std::int64_t>(*limits, "low_speed_time", 0, kDay);
  auto connect = number_in<std::int64_t>(*limits, "connect_timeout", 0, kDay);
  if (!redirects) return redirects.error();
  if (!max_bytes) return max_bytes.error();
  if (!low_bytes) return low_bytes.error();
  if (!low_time) return low_time.error();
  if (!connect) return connect.error();
  out.limits.max_redirects = *redirects;
  out.limits.max_manifest_bytes = *max_bytes;
  out.limits.low_speed_bytes = *low_bytes;
  out.limits.low_speed_time = std::chrono::seconds(*low_time);
  out.limits.connect_timeout = std::chrono::seconds(*connect);
  return out;
}

// Of the response head only the status is sent, not the headers. The body goes as a byte string,
// so content that is not valid UTF-8 arrives unchanged.
std::vector<std::uint8_t> encode_answer(const ManifestAnswer& answer) {
  const json doc = {
      {"kind", static_cast<int>(answer.outcome.kind)},
      {"error", answer.outcome.error},
      {"status", answer.outcome.head.status},
      {"body", json::binary(std::vector<std::uint8_t>(answer.body.begin(), answer.body.end()))},
  };
  return json::to_cbor(doc);
}

Result<ManifestAnswer> decode_answer(std::span<const std::uint8_t> bytes, std::uint64_t max_body) {
  auto doc = parse(bytes, "answer");
  if (!doc) return doc.error();
  ManifestAnswer out;
  // The range check comes before the cast to the enum, so a 3 is an error and not an unknown kind.
  auto kind = number_in<int>(*doc, "kind", 0, 2);
  if (!kind) return kind.error();
  out.outcome.kind = static_cast<HttpOutcome::Kind>(*kind);
  auto error = text_in(*doc, "error");
  if (!error) return error.error();
  out.outcome.error = std::move(*error);
  // Zero is allowed because a request that failed before any answer has no status.
  auto status = number_in<long>(*doc, "status", 0, 999);
  if (!status) return status.error();
  out.outcome.head.status = *status;
  const auto body = doc->find("body");
  if (body == doc->end() || !body->is_binary()) return Error("no bytes \"body\"");
  const auto& bin = body->get_binary();
  // The body has its own limit because the client's read limit also leaves room for the rest of
  // the answer.
  if (bin.size() > max_body) return Error("the body is larger than " + std::to_string(max_body) + " bytes");
  out.body.assign(bin.begin(), bin.end());
  return out;
}

}  // namespace host::updater::detail
