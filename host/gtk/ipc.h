// The page <-> native protocol of the GTK backend, kept free of GTK so that it
// can be tested on its own: the generated page scripts, the request parser,
// the answer format, page attribution and the local-pages origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"
#include "host/base/result.h"
#include "host/url/url.h"

namespace host::gtk {

// The custom scheme that serves the embedded pages; a page is local only on
// exactly gamebox://localhost.
inline constexpr std::string_view kLocalSchemeName = "gamebox";

// Requests larger than this, or nested deeper, are refused unread.
inline constexpr std::size_t kMaxRequestBytes = 64u << 20;
inline constexpr int kMaxRequestDepth = 256;

// window.__GAMEBOX_METADATA__ = frozen {windowLabel, webviewLabel}, neither
// writable nor configurable.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// The relay that runs in the isolated world: it forwards every
// "__gamebox_ipc_request" event of the top document, with that document's
// address, to the native message handler and dispatches the answer as a
// "__gamebox_ipc_response" event.
std::string_view relay_script();

// One request as the page's internals send it: {id: number, cmd: text,
// payload: object}. A malformed request carries the error to answer with, and
// the id when one could be read.
struct IpcRequest {
  nlohmann::json id;  // null when unknown
  std::string cmd;
  nlohmann::json payload = nlohmann::json::object();
  std::optional<std::string> error;
  // The first key given twice in one object of the payload's text: the keys
  // from the payload down to it (see Invocation::repeated_key).
  std::optional<std::vector<std::string>> repeated_key;
};
IpcRequest parse_request(std::string_view text);

// The answer text: {id, ok: true, value} or {id, ok: false, error}. Never
// throws: text that is not valid UTF-8 is replaced.
std::string response_text(const nlohmann::json& id, bool ok, const nlohmann::json& value);

// Whether `url` lies on the local-pages origin gamebox://localhost.
bool is_local_page(const url::Url& url);
// The origin of a URL as a comparable text: scheme, host and port; URLs
// without a host compare by their address without fragment.
std::string origin_key(const url::Url& url);

// Attributes a command to its page: `sender_url` is the address that the
// isolated relay read in the sending document, `current_url` what the webview
// shows now. Refused when the sender's origin is no longer the webview's.
Result<acl::PageOrigin> attribute_page(std::string_view sender_url, std::string_view current_url);

// The address of an embedded page on the local-pages origin.
std::string local_page_url(std::string_view path);
// The request path of a local-pages address; nullopt for any other address.
std::optional<std::string> local_request_path(std::string_view uri);

// window.__GAMEBOX_INTERNALS__.runCallback(id, value) as a script text.
std::string run_callback_script(std::uint64_t id, const nlohmann::json& value);

}  // namespace host::gtk
