// Glob patterns matched against whole labels ("*", "?", "[...]", literals).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host::urlpattern {

// Holds a compiled label pattern behind a shared constant pointer, so copies are cheap and share
// one Impl; compile() reports malformed text as an error instead of returning a Glob.
class Glob {
 public:
  static Result<Glob> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const;

  struct Impl;
  explicit Glob(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace host::urlpattern
