// Updater speed: signature verification of large packages (both minisign
// forms) and manifest decoding. Keys and signatures are made in-process with
// libsodium in the minisign file format.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/updater/updater.h"

namespace {

std::string b64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // Drops the terminating NUL that the reported length includes: 74 raw signature bytes give 101,
  // of which 100 characters stay.
  out.resize(out.size() - 1);
  return out;
}
std::string b64(const std::string& s) { return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// Each field is the Base64 of a whole minisign file, whose own key and signature lines are Base64
// as well.
struct Signed {
  std::string pubkey_b64;
  std::string signature_b64;
};

// A fresh key and a minisign signature of `data` in the prehashed ("ED") or
// legacy ("Ed") form, both as the updater receives them.
Signed sign(const std::vector<std::uint8_t>& data, bool prehashed) {
  // Must come before the key and the random id are made. Calling it again for each signature is
  // allowed: it returns 1 when the library is already set up, and only a negative value means
  // failure.
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<unsigned char, 8> key_id{};
  randombytes_buf(key_id.data(), key_id.size());

  // The key's tag is "Ed" for both forms; only the tag of the signature tells them apart.
  std::string key_raw = "Ed";
  key_raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  key_raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());

  std::array<unsigned char, crypto_sign_BYTES> sig{};
  // The prehashed form signs a 64-byte BLAKE2b digest, the legacy form the complete data. The tag
  // chosen below must agree with this branch, because the verifier relies on it to decide what was
  // signed.
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
  }
  std::string sig_raw = prehashed ? "ED" : "Ed";
  sig_raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  sig_raw.append(reinterpret_cast<const char*>(sig.data()), sig.size());

  const std::string comment = "timestamp:1700000000\tfile:bench.exe";
  // The global signature covers the raw 64 signature bytes followed by the comment text without
  // its label, so the same comment string has to go into the file below.
  std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_msg += comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                       global_msg.size(), sk.data());

  const std::string pub_file = "untrusted comment: minisign public key\n" + b64(key_raw) + "\n";
  const std::string sig_file = "untrusted comment: signature from minisign secret key\n" + b64(sig_raw) +
                               "\ntrusted comment: " + comment + "\n" + b64(global.data(), global.size()) + "\n";
  return {b64(pub_file), b64(sig_file)};
}

// Keeps one buffer and refills it only when another size is asked for, so the two 256 MiB cases in
// a row can share their data. The returned reference is to that single buffer: a later call with a
// different size changes what an earlier reference sees.
const std::vector<std::uint8_t>& package(std::size_t size) {
  static std::vector<std::uint8_t> data;
  if (data.size() != size) {
    data.resize(size);
    // A xorshift generator that starts from the same non-zero value on every refill, so a given
    // size always has the same content. Zero would not do as a start, because shifting and xoring
    // it gives zero for ever.
    std::uint32_t x = 2463534242u;
    for (auto& b : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<std::uint8_t>(x);
    }
  }
  return data;
}

void BM_VerifySignature(benchmark::State& state) {
  const bool prehashed = state.range(1) != 0;
  // The first argument is in MiB: 256 becomes 268435456 bytes. Filling the buffer and signing it
  // stay outside the timed loop.
  const auto& data = package(static_cast<std::size_t>(state.range(0)) << 20);
  const Signed s = sign(data, prehashed);
  for (auto _ : state) {
    const host::Status ok = host::updater::verify_signature(data, s.signature_b64, s.pubkey_b64);
    if (!ok) state.SkipWithError(ok.error().message.c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.SetLabel(prehashed ? "prehashed (ED)" : "legacy (Ed)");
}
// Sizes in MiB; second argument 1 = prehashed.
BENCHMARK(BM_VerifySignature)->Args({256, 1})->Args({256, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// Decodes a manifest made up in memory, with 2000 characters of notes and eight platforms whose
// signatures are 400 characters each. The signatures are filler, since this benchmark only decodes
// and verifies nothing.
void BM_DecodeManifest(benchmark::State& state) {
  std::string body = R"({"version": "v1.0.7", "notes": ")" + std::string(2000, 'n') +
                     R"(", "pub_date": "2024-05-01T10:00:00Z", "platforms": {)";
  for (int i = 0; i < 8; ++i) {
    // The comma goes before every entry but the first, so the list has no trailing one. The
    // platform names run from os0-x86_64 to os7-x86_64.
    body += (i ? "," : "") + std::string("\"os") + std::to_string(i) +
            R"(-x86_64": {"url": "https://dl.example.test/pc/box_1.0.7_x64-setup.exe", "signature": ")" +
            std::string(400, 'A') + "\"}";
  }
  // Closes the platforms object and then the manifest itself.
  body += "}}";
  for (auto _ : state) {
    auto m = host::updater::decode_manifest(body);
    if (!m) state.SkipWithError(m.error().message.c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeManifest);

}  // namespace
