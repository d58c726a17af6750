// The memory buffer a package is downloaded into, optionally hashed while the
// bytes arrive. Internal to the updater.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/updater/verify.h"

namespace host::updater::detail {

// Bytes are appended on one thread (the download's). With hashing on, a
// thread of the buffer's own hashes what has arrived behind the download, so
// that when the last byte is in only the last piece remains to be hashed.
// The bytes are hashed where they lie: the buffer does not move them while
// the hasher reads them (a growth of the buffer waits for it to catch up).
class PackageBuffer {
 public:
  explicit PackageBuffer(bool hash);
  ~PackageBuffer();
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;

  void reserve(std::size_t bytes);
  std::size_t size() const { return bytes_.size(); }
  void append(std::string_view chunk);

  // The hash of everything appended; waits for the hasher to finish. Only
  // with hashing on; call once, after the last append.
  PackageHash::Digest digest();
  // The bytes; the buffer is empty afterwards.
  std::vector<std::uint8_t> take();

 private:
  void hash_loop();
  void stop_hasher();

  std::vector<std::uint8_t> bytes_;  // touched by the appending thread only
  bool hashing_;
  PackageHash hash_;

  std::mutex mu_;
  std::condition_variable work_;    // more bytes, or the end
  std::condition_variable caught_;  // the hasher has hashed all published bytes
  const std::uint8_t* base_ = nullptr;  // where the published bytes lie
  std::size_t published_ = 0;
  std::size_t hashed_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  bool hasher_waiting_ = false;  // a wake-up is only needed then
  std::thread hasher_;
};

}  // namespace host::updater::detail
