// Fresh private folders for tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

// Creates "<base>/<prefix>XXXXXX" (mode 0700) with a unique ending and returns
// its path; throws when it cannot be made.
inline std::filesystem::path make_temp_dir(const std::string& prefix,
                                           const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
  std::string templ = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder under " + base.string());
  return templ;
}

}  // namespace testing_support
