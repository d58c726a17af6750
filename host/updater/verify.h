// Signature checking in two steps, so that a package can be hashed while it
// arrives. Internal to the updater.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/base/result.h"

namespace host::updater::detail {

// The BLAKE2b-512 hash of a package, fed piece by piece.
class PackageHash {
 public:
  static constexpr std::size_t kDigestBytes = crypto_generichash_BYTES_MAX;
  using Digest = std::array<std::uint8_t, kDigestBytes>;

  PackageHash();
  ~PackageHash();
  PackageHash(const PackageHash&) = delete;
  PackageHash& operator=(const PackageHash&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  Digest final();

 private:
  std::unique_ptr<crypto_generichash_state> state_;  // over-aligned: on the heap
};

// A public key and a signature file that were decoded, parsed and found to
// belong together; what is left is the check of the package itself.
class PreparedSignature {
 public:
  PreparedSignature();
  PreparedSignature(PreparedSignature&&) noexcept;
  PreparedSignature& operator=(PreparedSignature&&) noexcept;
  ~PreparedSignature();

  // The signature is over the package's BLAKE2b-512 hash ("ED"), not over the
  // package itself ("Ed").
  bool prehashed() const;
  // The whole package, either form.
  Status verify(std::span<const std::uint8_t> data) const;
  // The package's hash; only for the pre-hashed form (the other fails).
  Status verify_hash(const PackageHash::Digest& hash) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  friend Result<PreparedSignature> prepare_signature(std::string_view, std::string_view);
};

// Every check of verify_signature that does not need the package, with the
// same errors in the same order.
Result<PreparedSignature> prepare_signature(std::string_view signature_b64, std::string_view pubkey_b64);

}  // namespace host::updater::detail
