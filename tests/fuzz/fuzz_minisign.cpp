// Minisign public keys and signatures as the updater receives them (each a
// Base64 text of the file), and the verification of a package.
//
// Input: one flags byte, then the public-key file, NUL, the signature file,
// NUL, and the signed data (the rest). Without flag 1 the two files are
// Base64-encoded here, so that mutations reach the file readers; with it they
// are passed as they stand.
//
// Checks: a signature that verifies stops verifying when one byte is added
// to the data or to its trusted comment.
#include <string>

#include "fuzz_support.h"
#include "host/updater/updater.h"

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool as_given = (data[0] & 1) != 0;
  std::string_view rest = fuzz_support::as_text(data + 1, size - 1);
  auto take = [&rest]() {
    const auto nul = rest.find('\0');
    const std::string_view field = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return field;
  };
  const std::string_view key_file = take();
  const std::string_view sig_file = take();
  const std::string_view signed_data = rest;

  const std::string key = as_given ? std::string(key_file) : base64(key_file);
  const std::string sig = as_given ? std::string(sig_file) : base64(sig_file);

  const auto verdict = host::updater::verify_signature(bytes(signed_data), sig, key);
  if (!verdict.ok()) {
    FUZZ_CHECK(!verdict.error().message.empty(), "key", key, "signature", sig);
    return 0;
  }

  std::string longer(signed_data);
  longer.push_back('\0');
  FUZZ_CHECK(!host::updater::verify_signature(bytes(longer), sig, key).ok(), "key", key, "signature", sig);

  if (!as_given) {
    // The third line holds the trusted comment.
    std::size_t at = 0;
    for (int line = 0; line < 2 && at != std::string_view::npos; ++line) {
      at = sig_file.find('\n', at);
      if (at != std::string_view::npos) ++at;
    }
    static constexpr std::string_view kTrusted = "trusted comment: ";
    if (at != std::string_view::npos && sig_file.substr(at).starts_with(kTrusted)) {
      std::string changed(sig_file);
      changed.insert(at + kTrusted.size(), "!");
      FUZZ_CHECK(!host::updater::verify_signature(bytes(signed_data), base64(changed), key).ok(), "key", key,
                 "signature", sig);
    }
  }
  return 0;
}
