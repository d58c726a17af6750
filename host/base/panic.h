// Failed assertions. A panic writes its report to standard error and unwinds
// the current thread as host::Panic. Where it ends up decides what happens:
// the event loop and start-up end the program with exit code 101, a task or a
// spawned thread ends only itself.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

// Where a panic was raised: the caller's file and line. (The builtins work with
// every compiler we build with; std::source_location does not with clang 14.)
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
};

struct Panic : std::exception {
  std::string message;
  explicit Panic(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Names the current thread in panic reports.
void set_thread_name(std::string name);
const std::string& thread_name();

[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Asserts an operation's result; the panic message is `what` followed by the error.
template <class T>
T expect(Result<T> result, std::string_view what, SourceLocation where = SourceLocation::current()) {
  if (!result.ok()) panic(std::string(what) + ": " + result.error().message, where);
  return std::move(result).value();
}
inline void expect(Status status, std::string_view what, SourceLocation where = SourceLocation::current()) {
  if (!status.ok()) panic(std::string(what) + ": " + status.error().message, where);
}
template <class T>
T unwrap(Result<T> result, SourceLocation where = SourceLocation::current()) {
  if (!result.ok()) panic("called `Result::unwrap()` on an `Err` value: " + result.error().message, where);
  return std::move(result).value();
}
inline void unwrap(Status status, SourceLocation where = SourceLocation::current()) {
  if (!status.ok()) panic("called `Result::unwrap()` on an `Err` value: " + status.error().message, where);
}

// Runs `fn`; a panic inside ends here (its report is already written).
// Returns false when `fn` panicked.
template <class F>
bool catch_panic(F&& fn) {
  try {
    fn();
    return true;
  } catch (const Panic&) {
    return false;
  }
}

}  // namespace host
