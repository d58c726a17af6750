/*
 * Turns the JSON text a page sends into a checked command, formats the answer, and decides which
 * page a command belongs to. The relay script carries a request event to the native handler;
 * parse_request then checks size, nesting, syntax and fields in that order, and a refusal keeps
 * the numeric id when one could be read, so that the answer finds its caller. attribute_page
 * compares the sender's origin with the one now shown. No state is kept between calls, and text
 * from outside enters scripts and answers through dump.
 */
#include "host/gtk/ipc.h"

#include <set>

namespace host::gtk {
namespace {

// The replace handler turns invalid UTF-8 into the replacement character; the library's default
// handler would throw while an answer is being written. An indent of -1 keeps the text on one
// line.
std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Deepest nesting of arrays and objects in a JSON text (strings skipped).
int nesting_depth(std::string_view text) {
  // Only the maximum matters, so brackets need not match here: `[{}]` gives 2, and a stray closer
  // takes depth below zero and leaves the syntax error to the parser.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped, so `\"` does not end the string, while the
        // quote after `\\` does.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Reads the numeric top-level "id" of a request that is refused before it is
// read whole (too large, too deep, not JSON), so that the refusal still
// reaches the page's promise that waits for it. One pass without recursion or
// a document, stopped as soon as the id is known.
class IdFinder {
 public:
  using json = nlohmann::json;

  // Stays empty unless a number directly under the top-level key `id` is met. The handlers return
  // true to go on and false to end the parse, which is how the pass stops early.
  std::optional<json> id;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t v) { return number(v); }
  bool number_unsigned(json::number_unsigned_t v) { return number(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return number(v); }
  bool string(json::string_t&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_is_object_ = true;
    return open();
  }
  // A text whose top level is an array has no request id, so the parse ends at its first bracket.
  bool start_array(std::size_t) { return depth_ == 0 ? false : open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // Depth 1 is the inside of the top-level object: in `{"payload":{"id":7},"id":3}` the 7 is
    // passed over at depth 2 and the 3 is taken.
    at_id_ = depth_ == 1 && top_is_object_ && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool open() {
    // If `id` holds an object or array, the numbers inside it must not be taken for the id.
    at_id_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;  // the top-level object is over: no id in it
  }
  bool value() {
    if (depth_ == 0) return false;
    at_id_ = false;
    return true;
  }
  template <class N>
  bool number(N v) {
    if (depth_ == 0) return false;
    if (at_id_) {
      id = json(v);
      return false;  // found: stop reading
    }
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool at_id_ = false;
};

nlohmann::json id_of_unread(std::string_view text) {
  // The parse result is dropped because finding the id also ends the parse as a failure. An id met
  // before a cut or a syntax error still counts.
  IdFinder finder;
  (void)nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json,
                                  /*strict=*/false);
  return finder.id ? *finder.id : nlohmann::json(nullptr);
}

IpcRequest malformed(nlohmann::json id, std::string reason) {
  IpcRequest r;
  r.id = std::move(id);
  r.error = "malformed command message: " + std::move(reason);
  return r;
}

}  // namespace

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  // The labels go in as JSON, so quotes and backslashes in them stay inside the string literals.
  nlohmann::json meta = {{"windowLabel", std::string(window_label)}, {"webviewLabel", std::string(webview_label)}};
  return "Object.defineProperty(window, \"__GAMEBOX_METADATA__\", {value: Object.freeze(" + dump(meta) +
         "), writable: false, configurable: false, enumerable: false});\n";
}

// The view points to static storage and stays valid as long as the program runs. A string reply
// becomes the answer, other reply types send nothing, and a failed post is answered with a null id
// because the relay does not read the request text.
std::string_view relay_script() {
  // Runs in the isolated world: the page's scripts can neither see nor
  // replace anything used here, and the address it reports is the one of the
  // document whose event it relays.
  static constexpr std::string_view text = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.gamebox_ipc;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var CustomEventCtor = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  var loc = window.location;
  function answer(text) {
    dispatch(new CustomEventCtor("__gamebox_ipc_response", {detail: text}));
  }
  // Made once: every command would otherwise leave two more functions for
  // the page's garbage collector.
  function delivered(reply) {
    if (typeof reply === "string") answer(reply);
  }
  function failed(error) {
    answer(JSON.stringify({id: null, ok: false, error: String(error)}));
  }
  window.addEventListener("__gamebox_ipc_request", function (event) {
    var detail = event.detail;
    var message = {request: typeof detail === "string" ? detail : null, url: String(loc.href)};
    var sent;
    try {
      sent = post(message);
    } catch (error) {
      answer(JSON.stringify({id: null, ok: false, error: "the command could not be sent: " + String(error)}));
      return;
    }
    Promise.resolve(sent).then(delivered, failed);
  }, true);
})();
)JS";
  return text;
}

IpcRequest parse_request(std::string_view text) {
  // Of an oversized request only as much is searched for the id as would be
  // read of a request of the largest size.
  if (text.size() > kMaxRequestBytes)
    return malformed(id_of_unread(text.substr(0, kMaxRequestBytes)), "the request is too large");
  // Measured on the raw text, so an over-deep request is refused before a document is built for
  // it.
  if (nesting_depth(text) > kMaxRequestDepth) return malformed(id_of_unread(text), "the request is nested too deeply");
  // A key given twice in one object disappears in the parsed document (the
  // last value wins), so the first such key is noted while parsing, with the
  // keys of the objects around it.
  struct Level {
    bool object;
    std::set<std::string> keys;
    std::string key;  // the key whose value is being read
  };
  std::vector<Level> open;
  std::optional<std::vector<std::string>> repeated;
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: open.push_back({true, {}, {}}); break;
      case E::array_start: open.push_back({false, {}, {}}); break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && parsed.is_string()) {
          Level& level = open.back();
          level.key = parsed.get<std::string>();
          if (!repeated && !level.keys.insert(level.key).second) {
            repeated.emplace();
            // Arrays add nothing to the path: the second `b` in
            // `{"payload":{"a":[{"b":1,"b":2}]}}` gives payload, a, b, and the caller receives a,
            // b.
            for (const Level& l : open)
              if (l.object) repeated->push_back(l.key);
          }
        }
        break;
      default: break;
    }
    // The callback observes and filters nothing out; false would drop the value from the document.
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return malformed(id_of_unread(text), "the request is not JSON");
  if (!doc.is_object()) return malformed(nullptr, "the request is not an object");

  nlohmann::json id = nullptr;
  auto it = doc.find("id");
  if (it == doc.end() || !it->is_number()) return malformed(nullptr, "the request has no numeric `id`");
  id = *it;

  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string()) return malformed(id, "`cmd` is not a text");
  if (cmd->get_ref<const std::string&>().empty()) return malformed(id, "`cmd` is empty");

  IpcRequest r;
  r.id = id;
  r.cmd = cmd->get<std::string>();
  auto payload = doc.find("payload");
  // An absent or null payload leaves the empty object that IpcRequest starts with.
  if (payload != doc.end() && !payload->is_null()) {
    if (!payload->is_object()) return malformed(id, "`payload` is not an object");
    r.payload = std::move(*payload);
    // A path of one key is a repeat at the top level and is not reported.
    if (repeated && repeated->size() > 1 && repeated->front() == "payload")
      r.repeated_key = std::vector<std::string>(repeated->begin() + 1, repeated->end());
  }
  return r;
}

std::string response_text(const nlohmann::json& id, bool ok, const nlohmann::json& value) {
  nlohmann::json answer = {{"id", id}, {"ok", ok}};
  if (ok) {
    answer["value"] = value;
  } else {
    // `error` is a text in either case: a value such as `{"code":1}` is sent as its JSON text.
    answer["error"] = value.is_string() ? value : nlohmann::json(dump(value));
  }
  return dump(answer);
}

bool is_local_page(const url::Url& u) {
  const auto& r = u.record();
  // An explicit port makes the page non-local. The URL standard treats the host of a non-special
  // scheme as opaque, hence that kind is accepted beside a domain.
  return r.scheme == kLocalSchemeName && r.host == "localhost" && !r.port &&
         (r.host_kind == url::HostKind::Opaque || r.host_kind == url::HostKind::Domain);
}

std::string origin_key(const url::Url& u) {
  const auto& r = u.record();
  if (r.host_kind == url::HostKind::None) {
    std::string href = u.href();
    auto hash = href.find('#');
    return hash == std::string::npos ? href : href.substr(0, hash);
  }
  std::string key = r.scheme + "://" + r.host;
  if (r.port) key += ":" + std::to_string(*r.port);
  return key;
}

Result<acl::PageOrigin> attribute_page(std::string_view sender_url, std::string_view current_url) {
  auto sender = url::Url::parse(sender_url);
  if (!sender.ok()) return Error("the page that sent this command has no valid address");
  auto current = url::Url::parse(current_url);
  // Only origins are compared, so a move to another page of the same origin is accepted; without a
  // host the whole address up to the fragment has to match.
  if (!current.ok() || origin_key(*sender) != origin_key(*current))
    return Error("the page that sent this command is gone");
  acl::PageOrigin origin;
  origin.local = is_local_page(*sender);
  // A local page carries no URL. The sender is moved out here, so is_local_page has to run before.
  if (!origin.local) origin.url = std::move(*sender);
  return origin;
}

// Leading slashes are dropped so that exactly one follows the host: `/index.html` and `index.html`
// give the same address.
std::string local_page_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kLocalSchemeName) + "://localhost/" + std::string(path);
}

std::optional<std::string> local_request_path(std::string_view uri) {
  auto u = url::Url::parse(uri);
  if (!u.ok() || !is_local_page(*u)) return std::nullopt;
  std::string path = u->pathname();
  if (path.empty()) path = "/";
  return path;
}

// The `&&` makes the script do nothing in a document that has no internals object.
std::string run_callback_script(std::uint64_t id, const nlohmann::json& value) {
  return "window.__GAMEBOX_INTERNALS__ && window.__GAMEBOX_INTERNALS__.runCallback(" + std::to_string(id) + ", " +
         dump(value) + ");";
}

}  // namespace host::gtk
