// A failed memory request ends the program at once: "memory allocation of N
// bytes failed" on standard error (N the size asked for), then abort. The
// global operator new and its array and aligned forms are replaced so that
// the size is known; the nothrow forms keep their contract and answer null.
// Every form allocates with malloc or posix_memalign, so every delete frees.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void allocation_failed(std::size_t size) noexcept {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) (void)!::write(STDERR_FILENO, text, static_cast<std::size_t>(n));
  std::abort();
}

// Null only when the request cannot be met and no new-handler helps.
void* try_allocate(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t asked = size == 0 ? 1 : size;
  for (;;) {
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
      p = std::malloc(asked);
    } else if (::posix_memalign(&p, alignment, asked) != 0) {
      p = nullptr;
    }
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (void* p = try_allocate(size, alignment)) return p;
  allocation_failed(size);
}

std::size_t aligned(std::align_val_t a) {
  const auto n = static_cast<std::size_t>(a);
  return n < sizeof(void*) ? sizeof(void*) : n;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, aligned(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, aligned(a)); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return try_allocate(size, aligned(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return try_allocate(size, aligned(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
