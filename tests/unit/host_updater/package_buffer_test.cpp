// The download buffer that hashes the package while it arrives: the hash and
// the bytes must be those of the whole package whatever the chunks and
// whatever the buffer had reserved (a growth moves the bytes under the
// hasher), and a pre-hashed signature checks against that hash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/updater/package_buffer.h"
#include "updater_support.h"

namespace {

using host::updater::detail::PackageBuffer;
using host::updater::detail::PackageHash;

PackageHash::Digest hash_of(const std::string& data) {
  PackageHash h;
  h.update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  return h.final();
}

TEST(PackageBuffer, HashAndBytesOfTheWholePackage) {
  std::mt19937 rng(7);
  std::string package(3u << 20, '\0');
  for (auto& c : package) c = static_cast<char>(rng());
  const auto expected = hash_of(package);

  const struct {
    const char* what;
    std::size_t reserve;
    std::size_t max_chunk;
  } cases[] = {
      {"reserved in full (Content-Length)", package.size(), 16384},
      {"nothing reserved: the buffer grows under the hasher", 0, 16384},
      {"too little reserved", 1000, 100000},
      {"one-byte chunks at the start", package.size(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageBuffer buffer(true);
    if (c.reserve) buffer.reserve(c.reserve);
    std::size_t at = 0;
    std::size_t steps = 0;
    while (at < package.size()) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, c.max_chunk)(rng);
      if (c.max_chunk == 1 && ++steps > 5000) n = 65536;  // keep the case short
      n = std::min(n, package.size() - at);
      buffer.append(std::string_view(package).substr(at, n));
      at += n;
    }
    EXPECT_EQ(buffer.size(), package.size());
    EXPECT_EQ(buffer.digest(), expected);
    const auto bytes = buffer.take();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), package);
  }
}

TEST(PackageBuffer, WithoutHashingItOnlyCollects) {
  PackageBuffer buffer(false);
  buffer.append("MZ");
  buffer.append("");
  buffer.append("abc");
  const auto bytes = buffer.take();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "MZabc");
}

}  // namespace
