// Webviews: web contexts and the local-pages scheme, the scripts every page
// gets, page-load events, script evaluation and page commands.
//
// Page-load events. load_started is raised when the main resource of a new
// top-level document has been received and accepted (its response decision),
// which is before the web process commits it; scripts that the page-load hook
// evaluates in this webview during that call are installed as document-start
// scripts and so run in the new document before any of its own scripts, and
// certainly before its DOMContentLoaded. They are removed again when the next
// load starts or this one finishes. A document that comes without a response
// decision (the back/forward cache, about:blank) raises load_started when it
// is committed, and what the hook evaluates then runs at once. Both carry the
// address of the new document, not of the page being left. load_finished
// follows WEBKIT_LOAD_FINISHED, also after a failed load, and then carries the
// address that failed; the error page that WebKit shows for it raises no
// events of its own.
#include "host/gtk/webview.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "host/gtk/downloads.h"
#include "host/gtk/ipc_trace.h"
#include "host/gtk/page_recovery.h"
#include "host/gtk/util.h"
#include "host/localpages/localpages.h"
#include "host/scripts/scripts.h"

namespace host::gtk {
namespace {

WindowRec* rec_of(gpointer data) { return static_cast<WindowRec*>(data); }

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// ---- the local-pages scheme ----

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GErrorRef error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no local page for %s", uri ? uri : ""));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  guarded(backend->core(), [&] {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = local_request_path(uri ? uri : "");
    const auto& pages = backend->core()->context.pages;
    std::optional<localpages::Served> served;
    if (path && pages) served = localpages::resolve(*pages, *path);
    if (!served) return finish_not_found(request, uri);

    const gsize size = served->bytes.size();
    GBytesRef bytes(g_bytes_new(served->bytes.data(), size));
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    std::string content_type = served->mime_type;
    std::string_view charset = localpages::charset_for(served->mime_type);
    if (!charset.empty()) content_type += "; charset=" + std::string(charset);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  });
}

std::string safe_directory_name(std::string_view identifier) {
  std::string out;
  for (char c : identifier)
    out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_');
  if (out.empty() || out == "." || out == "..") out = "gamebox";
  return out;
}

// ---- page-load events ----

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  if (!disposition) return false;
  std::string d(disposition);
  d.erase(0, d.find_first_not_of(" \t"));
  return g_ascii_strncasecmp(d.c_str(), "attachment", 10) == 0;
}

// The address of the document that a response makes. While a navigation that
// the page started waits for its response decision, the webview may still
// report the address of the page being left; the response says where the new
// document comes from (after redirects). The webview's address is kept when it
// is that same address, so that a fragment it carries is not lost.
std::string new_document_url(WebKitWebView* view, WebKitURIResponse* response) {
  const char* shown = webkit_web_view_get_uri(view);
  const char* answered = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!answered || !*answered) return shown ? shown : "";
  if (shown) {
    std::string_view s(shown);
    if (s == answered) return std::string(s);
    if (auto hash = s.find('#'); hash != std::string_view::npos && s.substr(0, hash) == answered)
      return std::string(s);
  }
  return answered;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  // A response that becomes a download makes no document.
  if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (response && is_attachment(response)) return FALSE;

  WindowRec* rec = rec_of(data);
  if (rec->in_error_page) return FALSE;
  GtkBackend* backend = rec->backend;
  const std::string label = rec->label;
  const std::string url = new_document_url(view, response);

  backend->drop_start_scripts(*rec);
  rec->started_emitted = true;
  rec->collecting_start_scripts = true;
  backend->emit_page_load(*rec, PageLoadKind::Started, url);
  if (WindowRec* still = backend->find(label); still == rec) rec->collecting_start_scripts = false;
  return FALSE;  // the default decision: use
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  WindowRec* rec = rec_of(data);
  GtkBackend* backend = rec->backend;
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  // The document that registered the page's event listeners is gone.
  if (event == WEBKIT_LOAD_COMMITTED) backend->core()->events.forget_webview(rec->label);
  if (event == WEBKIT_LOAD_STARTED) {
    // The error page of the load that just failed, at the address that failed,
    // or the page shown for a page whose web process ended.
    const bool stopped_page = stopped_page_load_started(*rec);
    rec->in_error_page = (rec->error_page_pending && rec->failed_uri == url) || stopped_page;
    rec->error_page_pending = false;
    rec->failed_uri.reset();
  }
  if (rec->in_error_page) {
    if (event == WEBKIT_LOAD_FINISHED) rec->in_error_page = false;
    return;
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      backend->drop_start_scripts(*rec);
      rec->started_emitted = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      backend->release_page_resources(*rec);
      ++rec->document;
      note_committed_page(*rec, url);
      if (!rec->started_emitted) {
        rec->started_emitted = true;
        backend->emit_page_load(*rec, PageLoadKind::Started, url);
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      backend->drop_start_scripts(*rec);
      rec->started_emitted = false;
      if (rec->failed_uri) url = *rec->failed_uri;
      backend->emit_page_load(*rec, PageLoadKind::Finished, url);
      break;
    default: break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  WindowRec* rec = rec_of(data);
  if (rec->in_error_page) return FALSE;
  rec->failed_uri = failing_uri ? failing_uri : "";
  // WebKit shows its error page for every failure but these.
  bool quiet = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
               g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
               g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  rec->error_page_pending = !quiet;
  return FALSE;  // WebKit's own handling
}

// ---- page commands ----

// The WebKit reply of one command and the context to make its value in; both
// referenced until the answer has been sent on the loop.
struct ReplyTarget {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  ipc_trace::Stamp trace;  // filled in the benchmark's trace build only
};

void send_reply(ReplyTarget t, const std::string& text) {
  if (!t.reply) return;
  if constexpr (ipc_trace::kOn) ipc_trace::mark(t.trace, 3);
  GObjectRef<JSCValue> value(jsc_value_new_string(t.context, text.c_str()));
  webkit_script_message_reply_return_value(t.reply, value.get());
  if constexpr (ipc_trace::kOn) ipc_trace::answered(t.trace);
  webkit_script_message_reply_unref(t.reply);
  g_object_unref(t.context);
}

// Answers a command once, from whatever thread the answer comes; a command
// dropped without an answer is answered with an error.
class PendingReply {
 public:
  PendingReply(GtkBackend* backend, ReplyTarget target, nlohmann::json id)
      : backend_(backend), target_(target), id_(std::move(id)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!done_) deliver(response_text(id_, false, "the command ended without an answer"));
  }

  void answer(bool ok, const nlohmann::json& value) {
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      done_ = true;
    }
    deliver(response_text(id_, ok, value));
  }

 private:
  void deliver(std::string text) {
    ReplyTarget t = target_;
    target_ = {};
    if (backend_->is_loop_thread()) return send_reply(t, text);
    // When the loop is gone the process is ending: the reply is dropped.
    (void)backend_->post([t, text = std::move(text)] { send_reply(t, text); });
  }

  GtkBackend* backend_;
  ReplyTarget target_;
  nlohmann::json id_;
  std::mutex mu_;
  bool done_ = false;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectRef<JSCValue> v(jsc_value_object_get_property(object, name));
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v.get())) {
    GCharRef s(jsc_value_to_string(v.get()));
    if (s) out = s.get();
  }
  return out;
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  WindowRec* rec = rec_of(data);
  GtkBackend* backend = rec->backend;
  guarded(backend->core(), [&] { backend->handle_ipc_message(*rec, value, reply); });
  return TRUE;
}

}  // namespace

// ---- GtkBackend parts that concern webviews ----

Status GtkNativeWebview::set_muted(bool muted) {
  webkit_web_view_set_is_muted(view_, muted);
  return {};
}

Result<bool> GtkNativeWebview::is_muted() { return static_cast<bool>(webkit_web_view_get_is_muted(view_)); }

WebKitWebContext* GtkBackend::web_context(bool ephemeral) {
  WebKitWebContext*& slot = ephemeral ? ephemeral_context_ : context_;
  if (slot) return slot;
  if (ephemeral) {
    slot = webkit_web_context_new_ephemeral();
  } else {
    // Website data of this application only, kept apart from other programs'.
    std::string dir = safe_directory_name(core_->context.config.identifier);
    GCharRef data_dir(g_build_filename(g_get_user_data_dir(), dir.c_str(), nullptr));
    GCharRef cache_dir(g_build_filename(g_get_user_cache_dir(), dir.c_str(), nullptr));
    GObjectRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    slot = webkit_web_context_new_with_website_data_manager(manager.get());
  }
  webkit_web_context_register_uri_scheme(slot, kLocalScheme, on_local_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(slot);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);
  handle_downloads(*this, slot);
  return slot;
}

WebKitWebView* create_webview(GtkBackend& backend, WindowRec& rec) {
  const WindowOptions& o = rec.options;
  const auto& core = backend.core();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  rec.content = ucm;
  g_signal_connect(ucm, "script-message-with-reply-received::gamebox_ipc", G_CALLBACK(on_ipc_message), &rec);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kIpcHandler, kRelayWorld);

  // Document start, top frame, in this order.
  add_script(ucm, metadata_script(rec.label, rec.label), nullptr);
  add_script(ucm, scripts::internal(), nullptr);
  if (core->context.config.app.global_page_bridge)
    for (std::string_view s : core->context.bridge_scripts) add_script(ucm, s, nullptr);
  for (const auto& plugin : core->plugins)
    for (std::string_view s : plugin->page_scripts()) add_script(ucm, s, nullptr);
  add_script(ucm, relay_script(), kRelayWorld);

  GObjectRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), o.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings.get(), !o.javascript_disabled);
  if (o.user_agent && g_utf8_validate(o.user_agent->c_str(), -1, nullptr))
    webkit_settings_set_user_agent(settings.get(), o.user_agent->c_str());

  // A pop-up (a window that a page opens with its own window as the parent,
  // as window.open does: login and other small windows of the portal) shares
  // the web process of its parent, as browsers do for pop-ups; the pair costs
  // little more memory than the parent alone. Every other window (the
  // portal's game windows among them) gets a web process of its own, so that
  // a page that brings its process down takes no other window with it.
  WebKitWebView* related = nullptr;
  if (o.parent) {
    WindowRec* parent = backend.find(*o.parent);
    if (parent && parent->webview && parent->options.incognito == o.incognito) related = parent->webview;
  }
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", ucm, "settings", settings.get(), nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                      backend.web_context(o.incognito), "user-content-manager", ucm,
                                                      "settings", settings.get(), nullptr));
  settings.reset();
  if (!view) {
    g_object_unref(ucm);
    rec.content = nullptr;
    return nullptr;
  }
  if (o.background_color) {
    const auto& c = *o.background_color;
    GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &rec);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &rec);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &rec);
  watch_page(rec, view);
  return view;
}

void load_window_url(WindowRec& rec) {
  const WindowUrl& u = rec.options.url;
  std::string target = u.external ? u.value : local_page_url(u.value);
  webkit_web_view_load_uri(rec.webview, target.c_str());
}

void GtkBackend::emit_page_load(WindowRec& rec, PageLoadKind kind, const std::string& url) {
  if (!core_->page_load_hook) return;
  PageLoadEvent event{kind, url};
  Webview webview(core_, rec.label);
  guarded(core_, [&] { core_->page_load_hook(webview, event); });
}

void GtkBackend::drop_start_scripts(WindowRec& rec) {
  for (WebKitUserScript* s : rec.start_scripts) {
    webkit_user_content_manager_remove_script(rec.content, s);
    webkit_user_script_unref(s);
  }
  rec.start_scripts.clear();
}

Status GtkBackend::eval_script(const std::string& label, const std::string& script) {
  WindowRec* rec = find(label);
  if (!rec) return Error("window `" + label + "` not found");
  // No document can run it; whatever is asked of a page that is gone
  // brings it back first.
  if (rec->page_gone) {
    bring_back_page(*rec);
    return {};
  }
  if (rec->collecting_start_scripts) {
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(rec->content, s);
    rec->start_scripts.push_back(s);
    return {};
  }
  webkit_web_view_evaluate_javascript(rec->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status GtkBackend::run_callback(const std::string& label, std::uint64_t id, const nlohmann::json& value) {
  WindowRec* rec = find(label);
  if (!rec) return Error("window `" + label + "` not found");
  std::string script = run_callback_script(id, value);
  webkit_web_view_evaluate_javascript(rec->webview, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkBackend::handle_ipc_message(WindowRec& rec, JSCValue* message, WebKitScriptMessageReply* reply) {
  ReplyTarget target{webkit_script_message_reply_ref(reply),
                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), ipc_trace::received()};
  auto fail = [&](const nlohmann::json& id, const std::string& error) {
    send_reply(target, response_text(id, false, error));
  };

  std::optional<std::string> request, sender;
  if (jsc_value_is_object(message)) {
    request = string_property(message, "request");
    sender = string_property(message, "url");
  }
  if constexpr (ipc_trace::kOn) ipc_trace::mark(target.trace, 0);
  if (!sender) return fail(nullptr, "malformed command message: the sending page's address is missing");
  if (!request) return fail(nullptr, "malformed command message: the request is not a text");

  IpcRequest req = parse_request(*request);
  if (req.error) return fail(req.id, *req.error);
  if constexpr (ipc_trace::kOn) {
    target.trace.id = req.id.is_number() ? req.id.get<double>() : -1;
    ipc_trace::mark(target.trace, 1);
  }

  const char* current = webkit_web_view_get_uri(rec.webview);
  auto origin = attribute_page(*sender, current ? current : "");
  if (!origin.ok()) return fail(req.id, origin.error().message);
  if constexpr (ipc_trace::kOn) ipc_trace::mark(target.trace, 2);

  auto pending = std::make_shared<PendingReply>(this, target, req.id);
  Invocation inv(std::move(req.cmd), std::move(req.payload), rec.label, rec.label, std::move(*origin),
                 [pending](bool ok, nlohmann::json value) { pending->answer(ok, value); });
  if (req.repeated_key) inv.set_repeated_key(std::move(*req.repeated_key));
  dispatch_invoke(core_, std::move(inv));
}

}  // namespace host::gtk
