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
//   - the page commands "echo" (answers its arguments) and "greet" are answered;
//   - with "drive" as the third argument, the page runs script from the report
//     store (see kDriverScript) and the updater service is added.
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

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

// With "drive" as the third argument: the page runs script that the tests
// put into the report store, as portal/driver.js does in the portal's pages
// (a local page cannot load that file), and the updater service is added.
constexpr const char* kDriverScript = R"JS((function (reportUrl) {
  if (window.__gbDriven) return;
  window.__gbDriven = true;
  var origin = new URL(reportUrl).origin;
  var label = (window.__GAMEBOX_METADATA__ || {}).windowLabel || "unknown";
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  function report(key, value) {
    return fetch(origin + "/report", {method: "POST", body: JSON.stringify({key: key, value: value})});
  }
  function pending() {
    return fetch(origin + "/reports?key=" + encodeURIComponent("run:" + label), {cache: "no-store"})
      .then(function (r) { return r.json(); });
  }
  async function run(entry) {
    var outcome;
    try {
      var value = await new AsyncFunction(entry.code)();
      outcome = {id: entry.id, ok: true, value: value === undefined ? null : value};
    } catch (error) {
      outcome = {id: entry.id, ok: false, error: String(error)};
    }
    await report("ran:" + label, outcome);
  }
  var seen = 0;
  function poll() {
    pending().then(function (list) {
      var fresh = list.slice(seen);
      seen = list.length;
      fresh.forEach(run);
    }).catch(function () {}).then(function () { setTimeout(poll, 100); });
  }
  pending().then(function (list) {
    seen = list.length;
    return report("ready:" + label, {href: location.href});
  }).then(poll);
}))JS";

std::string g_report_url;
bool g_drive = false;

void on_page_load(const host::Webview& webview, const host::PageLoadEvent& event) {
  bool started = event.kind == host::PageLoadKind::Started;
  std::printf("page-load %s %s %s\n", started ? "started" : "finished", webview.label().c_str(), event.url.c_str());
  std::fflush(stdout);
  if (started) {
    host::expect(webview.eval_script(kStartMarker), "evaluate the start marker");
  } else if (!g_report_url.empty()) {
    nlohmann::json url = g_report_url;
    host::expect(webview.eval_script(std::string(kFactsScript) + "(" + url.dump() + ");"), "evaluate the facts script");
    if (g_drive)
      host::expect(webview.eval_script(std::string(kDriverScript) + "(" + url.dump() + ");"), "evaluate the driver");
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
    std::fprintf(stderr, "usage: %s <url | local:<path>> [report url [drive]]\n", argv[0]);
    return 2;
  }
  host::AppContext context = gamebox::config::build_app_context();
  host::WindowOptions& main = context.config.app.windows.at(0);
  std::string target = argv[1];
  if (argc > 2) g_report_url = argv[2];
  g_drive = argc > 3 && std::string(argv[3]) == "drive";
  if (target.rfind("local:", 0) == 0)
    main.url = host::WindowUrl{false, target.substr(6)};
  else
    main.url = host::WindowUrl{true, target};

  host::AppBuilder builder = host::new_app_builder();
  builder.add_plugin(std::make_unique<host::services::Dialog>());
  if (g_drive) builder.add_plugin(std::make_unique<host::services::Updater>());
  builder.set_setup_hook(&on_setup);
  builder.set_page_load_hook(&on_page_load);
  builder.set_invoke_handler(&on_invoke);
  host::Status s = host::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "run_app failed: %s\n", s.ok() ? "" : s.error().message.c_str());
  return 101;
}
