// A small program on the GTK host for the end-to-end tests of the host itself:
// the application context of the test build, window "main" opening the address
// given as the first argument ("local:<path>" for an embedded page), the
// dialog service, and hooks that make the host's behaviour visible:
//   - every page-load event is printed as "page-load <started|finished> <label> <url>";
//   - on load_started the hook evaluates a marker script in the page that
//     records, among other things, whether it ran before DOMContentLoaded;
//   - with a report address as the second argument, on load_finished the hook
//     evaluates a script that sends the page's address, title and the outcome
//     of a few page commands there (POST {key: "facts", value});
//   - the page commands "echo" (answers its arguments) and "greet" are answered.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/app_context.h"
#include "host/core/app.h"
#include "host/services/services.h"

namespace {

constexpr const char* kStartMarker = R"JS((function () {
  var probe = window.__gbProbe = window.__gbProbe || {starts: 0};
  probe.starts += 1;
  probe.readyStateAtStart = document.readyState;
  probe.href = location.href;
  probe.hookListenerRan = false;
  document.addEventListener("DOMContentLoaded", function () { probe.hookListenerRan = true; });
})();
)JS";

constexpr const char* kFactsScript = R"JS((function (reportUrl) {
  var internals = window.__GAMEBOX_INTERNALS__;
  function outcome(p) {
    return p.then(function (v) { return {ok: true, value: v}; }, function (e) { return {ok: false, error: String(e)}; });
  }
  Promise.all([
    outcome(internals.invoke("plugin:updater|check", {})),
    outcome(internals.invoke("plugin:window|get_all_windows")),
    outcome(internals.invoke("echo", {a: [1, "\u4e8c", null]})),
  ]).then(function (r) {
    var facts = {href: location.href, title: document.title, updater_check: r[0], windows: r[1], echo: r[2]};
    return fetch(reportUrl, {method: "POST", body: JSON.stringify({key: "facts", value: facts})});
  });
}))JS";

std::string g_report_url;

void on_page_load(const host::Webview& webview, const host::PageLoadEvent& event) {
  bool started = event.kind == host::PageLoadKind::Started;
  std::printf("page-load %s %s %s\n", started ? "started" : "finished", webview.label().c_str(), event.url.c_str());
  std::fflush(stdout);
  if (started) {
    host::expect(webview.eval_script(kStartMarker), "evaluate the start marker");
  } else if (!g_report_url.empty()) {
    nlohmann::json url = g_report_url;
    host::expect(webview.eval_script(std::string(kFactsScript) + "(" + url.dump() + ");"), "evaluate the facts script");
  }
}

bool on_invoke(host::Invocation& inv) {
  if (inv.command() == "echo") {
    inv.resolve(inv.args());
    return true;
  }
  if (inv.command() == "greet") {
    auto name = inv.string_arg("name");
    if (!name.ok()) return inv.reject(name.error().message), true;
    inv.resolve("Hello, " + *name + "! You've been greeted from C++!");
    return true;
  }
  return false;
}

host::Status on_setup(const host::AppHandle& app) {
  if (!app.find_window("main")) host::panic("main window must exist");
  std::printf("setup done\n");
  std::fflush(stdout);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  host::set_thread_name("main");
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <url | local:<path>> [report url]\n", argv[0]);
    return 2;
  }
  host::AppContext context = gamebox::config::build_app_context();
  host::WindowOptions& main = context.config.app.windows.at(0);
  std::string target = argv[1];
  if (argc > 2) g_report_url = argv[2];
  if (target.rfind("local:", 0) == 0)
    main.url = host::WindowUrl{false, target.substr(6)};
  else
    main.url = host::WindowUrl{true, target};

  host::AppBuilder builder = host::new_app_builder();
  builder.add_plugin(std::make_unique<host::services::Dialog>());
  builder.set_setup_hook(&on_setup);
  builder.set_page_load_hook(&on_page_load);
  builder.set_invoke_handler(&on_invoke);
  host::Status s = host::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "run_app failed: %s\n", s.ok() ? "" : s.error().message.c_str());
  return 101;
}
