// HTTP GET over libcurl for the updater.
#include "host/updater/http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace host::updater::detail {

namespace {

// Performs one HTTP GET with libcurl and sorts the result into done, request failed or body
// failed. http_get checks its input, sets up a handle and runs it; during the run libcurl calls
// on_header with header lines and on_body with chunks of the body, both working on one shared
// Transfer. A status line resets the head, want_body is asked before the first chunk is passed on,
// and what the callbacks leave in Transfer decides the outcome. libcurl's process-wide setup has
// to come before the first handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Line ends are stripped here too, so the blank line that closes a header block comes out empty,
  // which on_header relies on.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State of one http_get call, which owns it for the length of the transfer; handlers is only
// borrowed.
struct Transfer {
  const BodyHandlers* handlers = nullptr;
  ResponseHead head;
  bool head_complete = false;
  bool asked = false;     // want_body was asked for this answer
  bool declined = false;  // the caller stopped reading on purpose
  // The message of a failed on_data, kept because libcurl itself would report just a write error.
  std::string sink_error;
};

// libcurl takes a return value other than the byte count as a failure, so lines that are not
// understood are still counted as consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new answer (after a redirect or an interim 1xx): start over.
    t->head = ResponseHead{};
    t->head_complete = false;
    t->asked = false;
    const auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      // Reads up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204. A
      // character that is not a digit gives 0.
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') { status = 0; break; }
        status = status * 10 + (line[i] - '0');
      }
    }
    t->head.status = status;
    return n;
  }
  const auto trimmed = trim_ows(line);
  if (trimmed.empty()) {
    t->head_complete = true;
    return n;
  }
  // Splitting at the first colon keeps later ones in the value: "X: a:80" gives "a:80".
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos && colon > 0 && trimmed.front() != ' ' && trimmed.front() != '\t')
    t->head.headers.emplace_back(std::string(trimmed.substr(0, colon)),
                                 std::string(trim_ows(trimmed.substr(colon + 1))));
  return n;
}

// Returning 0 for a chunk that has bytes makes libcurl stop with an error. The declined flag and
// sink_error tell http_get afterwards which side stopped and why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t->asked) {
    t->asked = true;
    if (t->handlers->want_body && !t->handlers->want_body(t->head)) {
      t->declined = true;
      return 0;
    }
  }
  if (n == 0) return 0;
  if (t->handlers->on_data) {
    Status s = t->handlers->on_data(std::string_view(data, n));
    if (!s.ok()) {
      t->sink_error = s.error().message;
      return 0;
    }
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A CR or LF would begin another header line inside the request, and a NUL would cut the line
// short when it is passed as a C string.
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

// The status is not judged here: a 404 that arrives whole is Done, and the caller has to look at
// head.status.
HttpOutcome http_get(const std::string& url, const Headers& headers, std::string_view ca_bundle,
                     const Limits& limits, const BodyHandlers& handlers) {
  global_init();
  HttpOutcome out;
  const std::string prefix = "error sending request for url (" + url + "): ";
  auto fail = [&](HttpOutcome::Kind kind, std::string message) {
    out.kind = kind;
    out.error = std::move(message);
    return out;
  };

  if (ca_bundle.empty() && url.size() >= 6 && iequals(std::string_view(url).substr(0, 6), "https:"))
    return fail(HttpOutcome::Kind::RequestFailed, prefix + "no root certificates are configured");

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(HttpOutcome::Kind::RequestFailed, prefix + "could not create an HTTP handle");

  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find(':') != std::string::npos || has_line_break(name) || has_line_break(value))
      return fail(HttpOutcome::Kind::RequestFailed, prefix + "invalid request header \"" + name + "\"");
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure the append returns null and leaves the old list as it was, so ownership is given
    // up only after it has succeeded.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return fail(HttpOutcome::Kind::RequestFailed, prefix + "out of memory");
    (void)list.release();
    list.reset(next);
  }

  Transfer t;
  t.handlers = &handlers;
  char errbuf[CURL_ERROR_SIZE] = {};
  // libcurl copies the bundle (CURL_BLOB_COPY).
  curl_blob roots{const_cast<char*>(ca_bundle.data()), ca_bundle.size(), CURL_BLOB_COPY};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals, which would affect the whole process when called from a
  // thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves TLS: an attacker on a plain leg could otherwise
  // serve an older, validly signed release.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // libcurl does not copy this list, so it has to live until the transfer has ended.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the compiled-in roots: no bundle file, no certificate folder.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  if (!ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  // A transfer is dropped when it stays below this many bytes per second for the whole low-speed
  // time. No total time limit is set, so a long but steady download can finish.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  // A proxy's CONNECT answer is not the server's answer.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  out.head = t.head;
  // A declined body shows up as a write error in rc, yet the caller asked for the stop, so it
  // counts as Done.
  if (rc == CURLE_OK || t.declined) {
    out.kind = HttpOutcome::Kind::Done;
    return out;
  }
  // A connection lost after the head of a 200 is a body failure; lost during a 404, it is a
  // request failure. check_endpoints ends on the first and tries the next endpoint on the second.
  const bool body_started = t.head_complete && t.head.status >= 200 && t.head.status <= 299;
  if (!t.sink_error.empty())
    return fail(HttpOutcome::Kind::BodyFailed, "error reading response body from url (" + url + "): " + t.sink_error);
  // The error buffer is zeroed at the start, so an empty one means libcurl gave no detail and the
  // general text for the code is used.
  std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (body_started)
    return fail(HttpOutcome::Kind::BodyFailed, "error reading response body from url (" + url + "): " + reason);
  return fail(HttpOutcome::Kind::RequestFailed, prefix + reason);
}

}  // namespace host::updater::detail
