// The program's answer to a failed memory request (programs/alloc_failure.cpp,
// linked into this test program as into the game box): the message with the
// size asked for, then an abort; no exception, no exit code.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kImpossible = SIZE_MAX / 2;

template <class F>
void use(F&& allocate) {
  void* volatile p = allocate();
  (void)p;
  std::_Exit(0);  // not reached when the request fails
}

TEST(AllocationFailureDeathTest, AnImpossibleRequestNamesItsSizeAndAborts) {
  const std::string message = "^memory allocation of " + std::to_string(kImpossible) + " bytes failed\n$";
  volatile std::size_t n = kImpossible;
  EXPECT_EXIT(use([&] { return ::operator new(n); }), ::testing::KilledBySignal(SIGABRT), message);
  EXPECT_EXIT(use([&] { return new char[n]; }), ::testing::KilledBySignal(SIGABRT), message);
  EXPECT_EXIT(use([&] { return ::operator new(n, std::align_val_t{64}); }), ::testing::KilledBySignal(SIGABRT),
              message);
  EXPECT_EXIT(use([&] { return ::operator new[](n, std::align_val_t{4096}); }), ::testing::KilledBySignal(SIGABRT),
              message);
}

TEST(AllocationFailureDeathTest, ARequestOverTheAddressSpaceLimitNamesItsSizeAndAborts) {
  constexpr std::size_t kAsked = 256u << 20;
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 64u << 20;  // far below what is asked for
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        use([] { return std::make_unique<std::uint8_t[]>(kAsked).release(); });
      },
      ::testing::KilledBySignal(SIGABRT), "^memory allocation of 268435456 bytes failed\n$");
}

TEST(AllocationFailure, TheNothrowFormsStillAnswerNull) {
  volatile std::size_t n = kImpossible;
  EXPECT_EQ(::operator new(n, std::nothrow), nullptr);
  EXPECT_EQ(new (std::nothrow) char[n], nullptr);
  EXPECT_EQ(::operator new(n, std::align_val_t{64}, std::nothrow), nullptr);
}

TEST(AllocationFailure, OrdinaryRequestsAreMetAndFreed) {
  std::vector<std::string> texts(1000, std::string(100, 'x'));
  auto* aligned = static_cast<std::uint8_t*>(::operator new(100, std::align_val_t{256}));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 256, 0u);
  ::operator delete(aligned, std::align_val_t{256});
  char* zero = new char[0];
  EXPECT_NE(zero, nullptr);
  delete[] zero;
  EXPECT_EQ(texts.back().size(), 100u);
}

}  // namespace
