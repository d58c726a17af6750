// Verification of minisign signatures with libsodium.
//
// Public-key file: an untrusted comment line, then Base64 of "Ed" + key id (8
// bytes) + Ed25519 public key (32 bytes).
// Signature file: an untrusted comment line; Base64 of the algorithm ("Ed":
// signature over the data itself, "ED": over its BLAKE2b-512 hash) + key id +
// signature (64 bytes); "trusted comment: " and the comment; Base64 of the
// global signature over the signature bytes followed by the comment.
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/updater/updater.h"
#include "host/updater/verify.h"

namespace host::updater {

namespace {

// Shared by both parsers for missing lines, bad inner Base64 and wrong lengths, so the message
// does not tell which of them it was.
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailed = "The signature verification failed";
// The trailing space belongs to the prefix and is cut off with it, so it is not part of the signed
// comment.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Called by prepare_signature and by the PackageHash constructor, so either may come first, on any
// thread.
void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The Ed25519 and BLAKE2b functions used here need no initialisation to
    // be correct; sodium_init only picks the fastest implementations.
    [[maybe_unused]] const int rc = sodium_init();
  });
}

// Decodes standard Base64 strictly: the whole text must be used up, and spaces or line breaks are
// refused, as no characters are given to ignore.
std::optional<std::string> decode_base64(std::string_view text) {
  // Four characters give three bytes, and the extra 3 covers a remainder. A 56-character key line
  // gets 45 bytes of room for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // When an end pointer is passed, libsodium reports success even if it stopped at a foreign
  // character, so the stop position has to be compared with the end of the text.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// Accepts only well-formed UTF-8: no overlong forms, no surrogates and nothing above U+10FFFF.
// Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) { ++i; continue; }
    // Bytes 0x80 to 0xC1 cannot start a character: they are continuation bytes or would begin an
    // overlong form. `n` is the number of continuation bytes and `cp` starts with the payload bits
    // of the first byte.
    if (b >= 0xC2 && b <= 0xDF) { n = 1; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 2; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 3; cp = b & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // The text ends in the middle of a character.
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The value shows what the first byte alone cannot. E0 80 80 decodes to 0, below 0x800, and is
    // overlong; ED A0 80 decodes to 0xD800, a surrogate. Two-byte forms need no minimum, as C2
    // already starts at 0x80.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// line break adds no empty line, but empty lines in between are kept and count.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line had no line break, so there is nothing left to remove.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SignatureFile {
  // True for "ED", where the signature covers the hash of the data, and false for "Ed", where it
  // covers the data itself.
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The first line is not examined and lines after the second are ignored. The second must decode to
// 2 + 8 + 32 = 42 bytes.
Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 2) return Error(std::string(kInvalidEncoding));
  const auto raw = decode_base64(trim(lines[1]));
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return Error(std::string(kInvalidEncoding));
  if (raw->compare(0, 2, "Ed") != 0) return Error(std::string(kUnexpectedAlgorithm));
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  // The key starts at byte 10, behind the two algorithm bytes and the eight of the id. The length
  // check above keeps both copies in bounds.
  std::memcpy(pk.key.data(), raw->data() + 10, pk.key.size());
  return pk;
}

// Needs four lines, of which the first is not examined. The second must decode to 2 + 8 + 64 = 74
// bytes.
Result<SignatureFile> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() < 4) return Error(std::string(kInvalidEncoding));
  const auto raw = decode_base64(trim(lines[1]));
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return Error(std::string(kInvalidEncoding));
  SignatureFile sig;
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return Error(std::string(kUnexpectedAlgorithm));
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, sig.signature.size());
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) return Error(std::string(kInvalidEncoding));
  // Kept untrimmed, because the global signature covers these bytes exactly; a stripped space
  // would make check_signatures fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = decode_base64(trim(lines[3]));
  // The global signature stands alone, with no algorithm or key id before it, hence 64 bytes.
  if (!global || global->size() != crypto_sign_BYTES) return Error(std::string(kInvalidEncoding));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

}  // namespace

namespace detail {

// Defined here because it is built from types local to this source file.
struct PreparedSignature::Parts {
  PublicKey key;
  SignatureFile signature;
};

// The special members are defaulted here, where Parts is complete, since destroying the object
// behind `parts_` needs its full type.
PreparedSignature::PreparedSignature() = default;
PreparedSignature::PreparedSignature(PreparedSignature&&) noexcept = default;
PreparedSignature& PreparedSignature::operator=(PreparedSignature&&) noexcept = default;
PreparedSignature::~PreparedSignature() = default;

// Needs `parts_` to be set, as prepare_signature does; a default-constructed or moved-from object
// must not be asked.
bool PreparedSignature::prehashed() const { return parts_->signature.prehashed; }

// Does all the checks that need no package data, so bad input can be refused before any data is at
// hand. Each argument is a whole minisign file wrapped in Base64 once more: the outer layer is
// removed here, the inner one line by line in the parsers.
Result<PreparedSignature> prepare_signature(std::string_view signature_b64, std::string_view pubkey_b64) {
  sodium_once();
  const auto pk_text = decode_base64(pubkey_b64);
  if (!pk_text) return Error("failed to decode the public key: it is not valid Base64");
  if (!valid_utf8(*pk_text))
    return Error(
        "The public key could not be decoded, it must be a valid base64 string made from the content of the "
        "signing tool's public key file");
  const auto sig_text = decode_base64(signature_b64);
  if (!sig_text) return Error("failed to decode the signature: it is not valid Base64");
  if (!valid_utf8(*sig_text))
    return Error(
        "The signature could not be decoded, it must be a valid base64 string made from the content of the "
        "signing tool's signature file");

  auto pk = parse_public_key(*pk_text);
  if (!pk) return pk.error();
  auto sig = parse_signature(*sig_text);
  if (!sig) return sig.error();
  // The ids only tell a wrong key apart with a clearer message. Whether the key really made the
  // signature is decided in check_signatures.
  if (pk->key_id != sig->key_id) return Error(std::string(kOtherKey));

  PreparedSignature prepared;
  prepared.parts_ = std::make_unique<PreparedSignature::Parts>(
      PreparedSignature::Parts{std::move(pk).value(), std::move(sig).value()});
  return prepared;
}

namespace {

// The signature over the data (or over its hash), then the global signature
// over the signature and the trusted comment.
Status check_signatures(const PublicKey& pk, const SignatureFile& sig, const unsigned char* message,
                        std::size_t size) {
  // `message` is the data itself or its digest, depending on the algorithm; the caller chooses.
  // libsodium returns 0 for a valid signature.
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, pk.key.data()) != 0)
    return Error(std::string(kVerificationFailed));
  // The 64 signature bytes and the comment are joined without a separator. The length is given
  // explicitly because signature bytes may include zeros. This check ties the comment to this very
  // signature.
  std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global_message += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), pk.key.data()) != 0)
    return Error(std::string(kVerificationFailed));
  return {};
}

}  // namespace

// Takes the whole data for either algorithm. For a prehashed signature it computes the digest and
// goes on through verify_hash.
Status PreparedSignature::verify(std::span<const std::uint8_t> data) const {
  if (parts_->signature.prehashed) {
    PackageHash hash;
    hash.update(data);
    return verify_hash(hash.final());
  }
  return check_signatures(parts_->key, parts_->signature, data.data(), data.size());
}

// A signature over the data itself cannot be checked from a hash, so that kind fails here;
// prehashed() tells beforehand which kind it is.
Status PreparedSignature::verify_hash(const PackageHash::Digest& hash) const {
  if (!parts_->signature.prehashed) return Error(std::string(kVerificationFailed));
  return check_signatures(parts_->key, parts_->signature, hash.data(), hash.size());
}

PackageHash::PackageHash() : state_(std::make_unique<crypto_generichash_state>()) {
  sodium_once();
  // A null key of length 0 selects the plain, unkeyed hash. The digest length is fixed here and
  // must equal the size asked for in final().
  crypto_generichash_init(state_.get(), nullptr, 0, kDigestBytes);
}
PackageHash::~PackageHash() = default;

// The split into pieces does not affect the digest, so hashing a package slice by slice gives the
// same result as hashing it in one call.
void PackageHash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(state_.get(), bytes.data(), bytes.size());
}

// Finishes the state, so call it once and add no more bytes afterwards.
PackageHash::Digest PackageHash::final() {
  Digest out{};
  crypto_generichash_final(state_.get(), out.data(), out.size());
  return out;
}

}  // namespace detail

// The form for data that is already complete in memory. Malformed keys or signatures and differing
// key ids are reported before any of the data is hashed.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                        std::string_view pubkey_b64) {
  auto prepared = detail::prepare_signature(signature_b64, pubkey_b64);
  if (!prepared) return prepared.error();
  return prepared->verify(data);
}

}  // namespace host::updater
