// The updater's HTTP GET over libcurl. Internal to the updater.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/updater/updater.h"

namespace host::updater::detail {

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final answer, after redirects; values trimmed

  // The first header of that name (ASCII case-insensitive).
  const std::string* find(std::string_view name) const;
};

struct BodyHandlers {
  // Called once the head of the final answer is known and body bytes arrive
  // (not called for an empty body). false: stop reading; not an error.
  std::function<bool(const ResponseHead&)> want_body;
  // Each received chunk. An error stops the transfer with that error.
  std::function<Status(std::string_view chunk)> on_data;
};

struct HttpOutcome {
  enum class Kind {
    Done,           // an answer arrived (its body read, empty, or declined)
    RequestFailed,  // no complete answer head: connection, TLS, redirects, ...
    BodyFailed,     // the head of a 2xx answer arrived, its body did not
  };
  Kind kind = Kind::Done;
  ResponseHead head;
  std::string error;
};

// GET `url`. Follows redirects up to the limit; TLS peers are verified against
// `ca_bundle` only; proxies come from the environment as libcurl reads them.
HttpOutcome http_get(const std::string& url, const Headers& headers, std::string_view ca_bundle,
                     const Limits& limits, const BodyHandlers& handlers);

bool iequals(std::string_view a, std::string_view b);

// `headers` plus Accept: `accept` when they hold no Accept header.
Headers with_accept(const Headers& headers, std::string_view accept);

}  // namespace host::updater::detail
