#include "host/updater/package_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace host::updater::detail {

namespace {
// The hasher takes at most this much at a time, so that a growth of the
// buffer never waits long for it.
constexpr std::size_t kSlice = 1u << 20;

// A package buffer is large and filled once from start to end: asks the
// kernel for huge pages for it, which saves most of the page faults of
// filling it. Only advice: nothing changes when the kernel declines.
void advise_large(std::uint8_t* data, std::size_t capacity) {
  if (capacity < (8u << 20)) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + capacity) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

PackageBuffer::PackageBuffer(bool hash) : hashing_(hash) {
  if (hashing_) hasher_ = std::thread([this] { hash_loop(); });
}

PackageBuffer::~PackageBuffer() {
  {
    std::lock_guard lock(mu_);
    abandoned_ = true;  // nobody wants the hash any more
  }
  stop_hasher();
}

void PackageBuffer::stop_hasher() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  work_.notify_all();
  if (hasher_.joinable()) hasher_.join();
}

void PackageBuffer::reserve(std::size_t bytes) {
  if (bytes <= bytes_.capacity()) return;
  if (!hashing_) {
    bytes_.reserve(bytes);
    return advise_large(bytes_.data(), bytes_.capacity());
  }
  std::unique_lock lock(mu_);
  caught_.wait(lock, [&] { return hashed_ == published_; });
  bytes_.reserve(bytes);
  advise_large(bytes_.data(), bytes_.capacity());
  base_ = bytes_.data();
}

void PackageBuffer::append(std::string_view chunk) {
  if (chunk.empty()) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
  if (!hashing_) {
    bytes_.insert(bytes_.end(), data, data + chunk.size());
    return;
  }
  if (chunk.size() > bytes_.capacity() - bytes_.size()) {
    // The bytes move: not while the hasher reads them.
    std::unique_lock lock(mu_);
    caught_.wait(lock, [&] { return hashed_ == published_; });
    bytes_.insert(bytes_.end(), data, data + chunk.size());
    base_ = bytes_.data();
    published_ = bytes_.size();
  } else {
    // The new bytes go behind the published ones, which stay where they are.
    bytes_.insert(bytes_.end(), data, data + chunk.size());
    std::lock_guard lock(mu_);
    base_ = bytes_.data();
    published_ = bytes_.size();
    if (!hasher_waiting_) return;  // it will see them when its slice is done
  }
  work_.notify_one();
}

void PackageBuffer::hash_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    hasher_waiting_ = true;
    work_.wait(lock, [&] { return ended_ || published_ > hashed_; });
    hasher_waiting_ = false;
    if (published_ == hashed_ || abandoned_) return;  // ended, everything hashed
    const std::size_t from = hashed_;
    const std::size_t to = std::min(published_, from + kSlice);
    const std::uint8_t* base = base_;
    lock.unlock();
    hash_.update(std::span(base + from, to - from));
    lock.lock();
    hashed_ = to;
    if (hashed_ == published_) caught_.notify_all();
  }
}

PackageHash::Digest PackageBuffer::digest() {
  stop_hasher();  // the hasher hashes what is published before it ends
  return hash_.final();
}

std::vector<std::uint8_t> PackageBuffer::take() {
  stop_hasher();
  return std::move(bytes_);
}

}  // namespace host::updater::detail
