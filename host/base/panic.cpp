/*
 * Keeps a name for each thread and turns a failed assertion into a report on standard error
 * followed by a thrown Panic; the report is flushed first, so it is out even if the unwinding ends
 * the program.
 */
#include "host/base/panic.h"

#include <cstdio>
#include <string>

namespace host {
namespace {
thread_local std::string t_name;
}

void set_thread_name(std::string name) { t_name = std::move(name); }
const std::string& thread_name() { return t_name; }

void panic(std::string_view message, SourceLocation where) {
  std::string report = "thread '" + (t_name.empty() ? std::string("<unnamed>") : t_name) + "' panicked at " +
                       where.file + ":" + std::to_string(where.line) + ":\n" + std::string(message) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  throw Panic(std::string(message));
}

}  // namespace host
