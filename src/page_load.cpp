/*
 * Adapts pages and their windows as they load; the hook acts on both the started and the finished
 * event. After the steps common to all pages, the first matching case wins: a login callback, a
 * client page, then an ordinary page. A login callback closes "newwindow" and reloads "main", and
 * the other two cases choose scripts and window settings by event kind.
 */
#include "src/page_load.h"

#include <optional>
#include <string>

#include "config/build_settings.h"
#include "host/url/url.h"
#include "src/first_load.h"
#include "src/page_scripts.h"

namespace gamebox {
namespace {

// The hook's own copies of the display name and of the portal's host name.
constexpr std::string_view kMainTitle = "岚岫游戏盒子";
constexpr std::string_view kReloadScript = "window.location.reload();\r\n";
constexpr std::string_view kClientMarker = "is_client=1";

const std::optional<std::string>& portal_host() {
  // Parsed once, on first use. If the portal address has no usable host name, this stays empty and
  // no page counts as a login callback.
  static const std::optional<std::string> host = [] {
    auto url = host::url::Url::parse(settings::portal_url);
    return url.ok() ? url->domain() : std::nullopt;
  }();
  return host;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

void eval(const host::Webview& webview, std::string_view script) {
  host::expect(webview.eval_script(std::string(script)), "failed to evaluate a page script");
}

}  // namespace

void handle_page_load(const host::Webview& webview, const host::PageLoadEvent& event) {
  // Releases the start-up update check that setup_app() left waiting on this gate.
  if (event.kind == host::PageLoadKind::Finished && webview.label() == "main") main_first_load().mark();
  // Runs ahead of the case split and for either event, so one page load can evaluate this script
  // twice.
  eval(webview, page_scripts::base_script());

  host::Window window = webview.owner_window();
  // An address that does not parse leaves these empty, so the page is treated as an ordinary one.
  std::optional<std::string> host_name;
  std::string path;
  std::string query;
  if (auto url = host::url::Url::parse(event.url); url.ok()) {
    host_name = url->domain();
    path = url->pathname();
    query = url->query().value_or("");
  }

  host::AppHandle app = webview.app_handle();
  std::optional<host::Window> main = app.find_window("main");
  if (!main) host::panic("main window must exist");

  // The host must match as well as the address: "m=Login&a=weixin&code=1" counts on the portal's
  // host and is ignored on another. The two emptiness tests must precede the dereferences.
  const bool login_callback = webview.label() == "newwindow" && host_name && portal_host() &&
                              *host_name == *portal_host() &&
                              (contains(query, "m=Login&a=weixin") || contains(path, "/login/qqcallback") ||
                               contains(path, "/login/weibocallback"));
  if (login_callback) {
    std::optional<host::Window> login = app.find_window("newwindow");
    if (!login) host::panic("login window must exist");
    host::expect(login->close(), "failed to close the login window");
    host::expect(main->eval_script(std::string(kReloadScript)), "failed to reload the main window");
    return;
  }

  const bool started = event.kind == host::PageLoadKind::Started;
  // A substring test, so the marker's position does not matter: "a=1&is_client=1" matches.
  if (contains(query, kClientMarker)) {
    if (started) {
      eval(webview, page_scripts::hide_top_frame_script());
      eval(webview, page_scripts::client_title_script());
    } else {
      // In window "main" this also enables full screen from F11 and the tray menu, which both ask
      // is_maximizable() first.
      host::expect(window.set_maximizable(true), "failed to make the window maximizable");
      host::expect(window.maximize(), "failed to maximize the window");
      host::expect(window.set_resizable(true), "failed to make the window resizable");
    }
    return;
  }

  if (started) {
    // "main" keeps a fixed title here, while other windows follow their page's title.
    if (window.label() == "main")
      host::expect(window.set_title(std::string(kMainTitle)), "failed to set the title");
    else
      eval(webview, page_scripts::title_sync_script());
  } else {
    eval(webview, page_scripts::link_script());
    if (window.label() == "main") eval(webview, page_scripts::window_open_script());
  }
}

}  // namespace gamebox
