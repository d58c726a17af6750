"""The page bridge, the embedded pages and the host commands that pages use,
seen from pages of the real program under Xvfb.

The main window's page is chosen per test (the portal serves the chosen test
page for /pc.php), and tests run script in pages through portal/driver.js.
"""

from __future__ import annotations

import json
import re
import sys
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import harness
from harness import PROGRAM, TITLE, Page  # noqa: F401  (used by other test files)

SERVICES = ["dialog", "globalShortcut", "opener", "shell", "updater"]


# ---------------------------------------------------------------- helpers


class Hold:
    """GET /hold?name=N answers only once the test releases N (or after a
    minute): a page that loads it as a parser-blocking script does not reach
    DOMContentLoaded before that."""

    def __init__(self):
        self._lock = threading.Lock()
        self._events: dict[str, threading.Event] = {}
        self.requested: set[str] = set()

    def event(self, name: str) -> threading.Event:
        with self._lock:
            return self._events.setdefault(name, threading.Event())

    def release(self, name: str) -> None:
        self.event(name).set()

    def release_all(self) -> None:
        with self._lock:
            for event in self._events.values():
                event.set()


class Routes(dict):
    """Path -> portal file served for it; `hold` serves /hold."""

    def __init__(self):
        super().__init__()
        self.hold = Hold()


@pytest.fixture
def routes(portal, monkeypatch):
    """Routes of the portal for this test only (the main window opens /pc.php)."""
    table = Routes()
    hold = table.hold
    monkeypatch.setattr(portal, "routes", table)

    for server in portal.servers:
        base = server.RequestHandlerClass

        class Held(base):  # type: ignore[misc, valid-type]
            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path != "/hold":
                    return super().do_GET()
                name = urllib.parse.parse_qs(url.query).get("name", [""])[0]
                hold.requested.add(name)
                hold.event(name).wait(60)
                body = b"/* released */\n"
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        monkeypatch.setattr(server, "RequestHandlerClass", Held)
    yield table
    hold.release_all()


@pytest.fixture
def start_box(start_page, routes):
    """start_box(main_page) starts the test build with that portal file as the
    main window's page and waits until the page is driven; (app, main Page)."""
    return start_page


def window_titled(app, x_session, title: str, timeout: float = 30, exclude: tuple = ()) -> str:
    """The visible window of the program with that title (not one of exclude)."""
    def find():
        for wid in top_windows(app, x_session):
            if wid not in exclude and x_session.title(wid) == title:
                return wid
        if not app.running():
            raise RuntimeError(f"the program ended: {app.stderr()}")
        return None
    return harness.wait_for(find, timeout, what=f"a window titled {title!r}")


def top_windows(app, x_session) -> list[str]:
    """The program's visible windows that the window manager manages: its
    top-level windows and dialogs, not the tray icon docked in the tray."""
    return x_session.managed_windows(app.pid)


def active_window(x_session) -> int:
    out = x_session.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(m.group(1), 16) if m else 0


def settle(seconds: float = 1.0) -> None:
    """Gives a window that must not appear the time to do so."""
    time.sleep(seconds)


# A default application for web, mail and text addresses that only records
# what it is asked to open, so that a test sees whether anything was opened.
RECORDER_TYPES = ["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                  "x-scheme-handler/tel", "text/plain", "application/octet-stream"]


def install_recorder(workdir: Path) -> Path:
    """Makes the recorder the default application of the program run whose
    folder is workdir (before it starts); returns the file it writes."""
    return harness.install_recorder(workdir, RECORDER_TYPES)


def opened_lines(opened: Path) -> list[str]:
    return opened.read_text().splitlines() if opened.exists() else []


# ---------------------------------------------------------------- the bridge


NAMESPACE_METHODS = {
    "dialog": ["ask", "confirm", "message", "open", "save"],
    "globalShortcut": ["isRegistered", "register", "unregister", "unregisterAll"],
    "opener": ["openPath", "openUrl", "revealItemInDir"],
    "shell": ["open", "Command", "Child", "EventEmitter"],
    "updater": ["check", "Update"],
}


def test_the_bridge_and_its_five_service_namespaces_are_in_a_portal_page(start_box):
    _, main = start_box()
    seen = main.run("""
        const b = window.__BRIDGE__;
        const services = %s;
        const out = {bridge: typeof b, keys: Object.keys(b), namespaces: {}};
        for (const name of services) {
          const ns = b[name];
          const d = Object.getOwnPropertyDescriptor(b, name);
          out.namespaces[name] = {
            type: typeof ns,
            fixed: !!d && !d.writable && !d.enumerable && !d.configurable,
            methods: ns ? Object.keys(ns).filter((k) => typeof ns[k] === "function").sort() : [],
          };
        }
        const before = b.dialog;
        b.dialog = {replaced: true};              // sloppy code: ignored
        out.sloppyUnchanged = b.dialog === before;
        out.strict = (function () {
          "use strict";
          try { b.dialog = {replaced: true}; return "assigned"; } catch (e) { return e.name; }
        })();
        out.strictUnchanged = b.dialog === before;
        return out;
    """ % json.dumps(SERVICES))
    assert seen["bridge"] == "object"
    assert seen["keys"] == ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                            "bridgeWindow", "window"]
    for name in SERVICES:
        ns = seen["namespaces"][name]
        assert ns["type"] == "object", name
        assert ns["fixed"], name
        assert set(NAMESPACE_METHODS[name]) <= set(ns["methods"]), (name, ns["methods"])
    assert seen["sloppyUnchanged"] is True
    assert seen["strict"] == "TypeError"
    assert seen["strictUnchanged"] is True


def test_get_by_label_answers_null_for_an_unknown_label_and_a_window_for_main(start_box):
    _, main = start_box()
    seen = main.run("""
        const BW = __BRIDGE__.bridgeWindow.BridgeWindow;
        const nosuch = await BW.getByLabel("nosuch");
        const found = await BW.getByLabel("main");
        return {nosuch: nosuch, type: typeof found, label: found && found.label,
                isBridgeWindow: found instanceof BW, setFocus: typeof (found && found.setFocus)};
    """)
    assert seen == {"nosuch": None, "type": "object", "label": "main", "isBridgeWindow": True,
                    "setFocus": "function"}


# What a bridge call sends to the host, recorded by the bridge's own mock of
# the invoke function: (script, [[command, arguments], ...]).
BRIDGE_COMMANDS = [
    ('await BW.getByLabel("nosuch")', [["plugin:window|get_all_windows", {}]]),
    ('new BW("quiet", {skip: true})', []),
    ('new BW("made", {url: "https://example.com/", width: 300, parent: new BW("main", {skip: true})})',
     [["plugin:webview|create_webview_window",
       {"options": {"url": "https://example.com/", "width": 300, "parent": "main", "label": "made"}}]]),
    ('await new BW("main", {skip: true}).setFocus()', [["plugin:window|set_focus", {"label": "main"}]]),
    ('await new BW("main", {skip: true}).unminimize()', [["plugin:window|unminimize", {"label": "main"}]]),
    ('await __BRIDGE__.window.getCurrentWindow().setTitle("标题")',
     [["plugin:window|set_title", {"label": "main", "value": "标题"}]]),
]


def test_bridge_calls_send_their_commands(start_box):
    _, main = start_box()
    seen = main.run("""
        const BW = __BRIDGE__.bridgeWindow.BridgeWindow;
        const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
        const out = [];
        for (const script of %s) {
          const sent = [];
          __BRIDGE__.mocks.mockIPC((cmd, args) => {
            sent.push([cmd, JSON.parse(JSON.stringify(args))]);
            return cmd === "plugin:window|get_all_windows" ? ["main"] : null;
          });
          try {
            await new AsyncFunction("BW", script)(BW);
          } finally {
            __BRIDGE__.mocks.clearMocks();
          }
          out.push(sent);
        }
        return out;
    """ % json.dumps([script for script, _ in BRIDGE_COMMANDS]))
    assert seen == [sent for _, sent in BRIDGE_COMMANDS]


CREATE_AND_WAIT = """
    const BW = __BRIDGE__.bridgeWindow.BridgeWindow;
    function outcome(w) {
      return new Promise((resolve) => {
        w.once("bridge://created", () => resolve({created: true}));
        w.once("bridge://error", (e) => resolve({created: false, error: String(e.payload)}));
      });
    }
"""


def test_a_new_bridge_window_is_a_real_window_and_a_second_with_its_label_reports_an_error(
        start_box, routes, portal, x_session):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    url = portal.url("held.html?t=" + urllib.parse.quote("子窗口页面") + "&hold=child1")
    # The child's page is held before its DOMContentLoaded: the window keeps
    # the title it was created with until then.
    first = main.run(CREATE_AND_WAIT + """
        let thrown = null, w;
        try { w = new BW("child1", {url: %s, width: 640, height: 480, title: "Child"}); }
        catch (e) { thrown = String(e); }
        return Object.assign({thrown}, await outcome(w));
    """ % json.dumps(url))
    assert first == {"thrown": None, "created": True}
    child = window_titled(app, x_session, "Child", exclude=(main_wid,))
    g = x_session.geometry(child)
    assert (g["width"], g["height"]) == (640, 480)

    second = main.run(CREATE_AND_WAIT + """
        let thrown = null, w;
        try { w = new BW("child1", {url: %s, width: 300, height: 200, title: "Second"}); }
        catch (e) { thrown = String(e); }
        const typeOk = w instanceof BW;
        return Object.assign({thrown, typeOk}, await outcome(w));
    """ % json.dumps(portal.url("frame.html")))
    assert second["thrown"] is None and second["typeOk"] is True
    assert second["created"] is False
    assert second["error"] == "a window with label `child1` already exists"
    settle()
    assert sorted(top_windows(app, x_session)) == sorted([main_wid, child])

    # Once the page is let through, its title replaces the window's.
    routes.hold.release("child1")
    harness.wait_for(lambda: x_session.title(child) == "子窗口页面", 30, what="the child's page title")


def test_set_focus_moves_the_focus_between_windows(start_box, portal, x_session):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    main.run(CREATE_AND_WAIT + """
        const r = await outcome(new BW("child1", {url: %s, width: 400, height: 300}));
        if (!r.created) throw new Error(r.error);
    """ % json.dumps(portal.url("page.html?t=focus-child")))
    child = window_titled(app, x_session, "focus-child", exclude=(main_wid,))
    for label, wid in [("main", main_wid), ("child1", child), ("main", main_wid)]:
        answer = main.run("""
            const w = await __BRIDGE__.bridgeWindow.BridgeWindow.getByLabel(%s);
            return await w.setFocus();
        """ % json.dumps(label))
        assert answer is None
        harness.wait_for(lambda: active_window(x_session) == int(wid), 20, what=f"{label} to be the active window")


REFUSED = [
    ("plugin:updater|check", {}, "Command plugin:updater|check not allowed by ACL"),
    ("plugin:updater|install", {"updateRid": 1, "bytesRid": 2}, "Command plugin:updater|install not allowed by ACL"),
    ("plugin:window|close", {"label": "main"}, "Command plugin:window|close not allowed by ACL"),
    ("plugin:window|set_size", {"label": "main"}, "Command plugin:window|set_size not allowed by ACL"),
    ("plugin:shell|execute", {"program": "sh", "args": ["-c", "true"], "options": {}},
     "Command plugin:shell|execute not allowed by ACL"),
    ("plugin:global-shortcut|register", {"shortcuts": ["F9"]},
     "Command plugin:global-shortcut|register not allowed by ACL"),
    ("plugin:core:window|set_title", {"label": "main", "value": "x"},
     "Command plugin:core:window|set_title not allowed by ACL"),
]


# Invokes each [command, args] of a list (JSON in place of the %s) from the
# page; the outcome of each as {ok, value} or {ok: false, error}.
INVOKE_ALL = """
    const out = [];
    for (const [cmd, args] of %s) {
      try { out.push({ok: true, value: await __GAMEBOX_INTERNALS__.invoke(cmd, args)}); }
      catch (e) { out.push({ok: false, error: String(e)}); }
    }
    return out;
"""


def test_commands_that_the_table_refuses_fail_in_the_page_and_do_nothing(start_box, x_session):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    outcomes = main.run(INVOKE_ALL % json.dumps([[c, a] for c, a, _ in REFUSED]))
    assert outcomes == [{"ok": False, "error": e} for _, _, e in REFUSED]
    settle()
    assert app.running()
    assert top_windows(app, x_session) == [main_wid]
    assert x_session.title(main_wid) == TITLE


def test_update_install_before_download_rejects_without_sending_a_command(start_box):
    _, main = start_box()
    seen = main.run("""
        const sent = [];
        __BRIDGE__.mocks.mockIPC((cmd, args) => { sent.push(cmd); return null; });
        try {
          const update = new __BRIDGE__.updater.Update(
              {rid: 7, currentVersion: "1.0.6", version: "1.0.7", date: null, body: "", rawJson: {}});
          let outcome;
          try { await update.install(); outcome = {ok: true}; }
          catch (e) { outcome = {ok: false, isError: e instanceof Error, message: e.message}; }
          return {outcome, sent, version: update.version, rid: update.rid};
        } finally {
          __BRIDGE__.mocks.clearMocks();
        }
    """)
    assert seen == {"outcome": {"ok": False, "isError": True,
                                "message": "Update.install called before Update.download"},
                    "sent": [], "version": "1.0.7", "rid": 7}


# Messages handed to the channel's callback as the native side does, and what
# the page's handler has received after each.
CHANNEL_CASES = [
    ("in order", [{"index": 0, "message": "a"}, {"index": 1, "message": "b"}],
     [["a"], ["a", "b"]]),
    ("second first", [{"index": 1, "message": "b"}, {"index": 0, "message": "a"}, {"index": 2, "message": "c"}],
     [[], ["a", "b"], ["a", "b", "c"]]),
    ("reversed", [{"index": 2, "message": "c"}, {"index": 1, "message": "b"}, {"index": 0, "message": "a"}],
     [[], [], ["a", "b", "c"]]),
    ("duplicate and stale", [{"index": 1, "message": "b"}, {"index": 1, "message": "B"},
                             {"index": 0, "message": "a"}, {"index": 0, "message": "A"}],
     [[], [], ["a", "b"], ["a", "b"]]),
    ("end before the last message", [{"index": 0, "message": "a"}, {"index": 2, "end": True},
                                     {"index": 1, "message": "b"}, {"index": 3, "message": "late"}],
     [["a"], ["a"], ["a", "b"], ["a", "b"]]),
]


@pytest.mark.parametrize("case", CHANNEL_CASES, ids=[c[0] for c in CHANNEL_CASES])
def test_channel_messages_reach_the_handler_in_index_order(start_box, case):
    _, main = start_box()
    _, messages, expected = case
    seen = main.run("""
        const got = [];
        const channel = new __BRIDGE__.core.Channel((m) => got.push(m));
        const text = JSON.stringify({onEvent: channel});
        const id = Number(JSON.parse(text).onEvent.split(":")[1]);
        const after = [];
        for (const m of %s) {
          __GAMEBOX_INTERNALS__.runCallback(id, m);
          after.push(got.slice());
        }
        return {text, after, stillRegistered: __GAMEBOX_INTERNALS__.runCallback(id, {index: 99, message: "x"})};
    """ % json.dumps(messages))
    assert re.fullmatch(r'\{"onEvent":"__CHANNEL__:\d+"\}', seen["text"])
    assert seen["after"] == expected
    # A channel whose end marker has been passed is unregistered.
    ended = any(m.get("end") for m in messages)
    assert seen["stillRegistered"] is (not ended)


# ---------------------------------------------------------------- dialogs


def dialog_texts(x_session, pid: int) -> list[str]:
    """Texts of the labels in the program's dialogs, read over AT-SPI."""
    out = x_session.x([sys.executable, str(Path(__file__).with_name("a11y_tree.py")), str(pid)], timeout=60)
    texts: list[str] = []

    def walk(node, in_dialog):
        in_dialog = in_dialog or node["role"] in ("alert", "dialog")
        if in_dialog and node["role"] == "label" and node["name"]:
            texts.append(node["name"])
        for child in node["children"]:
            walk(child, in_dialog)

    for app in json.loads(out or "[]"):
        walk(app, False)
    return texts


def test_window_alert_shows_a_native_dialog_and_returns_at_once(start_box, x_session, monkeypatch):
    # Accessibility on for this run: the dialog's text is read over AT-SPI.
    monkeypatch.delitem(x_session.env, "NO_AT_BRIDGE", raising=False)
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    text = "hi 来自页面的提示"
    returned = main.run("return {undefined: window.alert(%s) === undefined, title: document.title};"
                        % json.dumps(text))
    assert returned == {"undefined": True, "title": "测试页面"}
    dialog = window_titled(app, x_session, TITLE, exclude=(main_wid,))
    assert "_NET_WM_WINDOW_TYPE_DIALOG" in x_session.x(["xprop", "-id", dialog, "_NET_WM_WINDOW_TYPE"])
    # The page goes on while the dialog is open.
    assert main.run("return 6 * 7;") == 42
    harness.wait_for(lambda: text in dialog_texts(x_session, app.pid), 30, what="the alert's text over AT-SPI")
    x_session.x(["xdotool", "windowactivate", "--sync", dialog])
    x_session.key("Return", window=None)
    harness.wait_for(lambda: dialog not in top_windows(app, x_session), 20, what="the dialog to close")
    assert top_windows(app, x_session) == [main_wid]
    assert app.running()


# ---------------------------------------------------------------- opening things


REFUSED_OPENS = [
    ("plugin:shell|open", {"path": "mailto:"}),
    ("plugin:shell|open", {"path": "file:///etc/passwd"}),
    ("plugin:shell|open", {"path": "/etc/passwd"}),
    ("plugin:opener|open_url", {"url": "javascript:alert(1)"}),
    ("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
]
ALLOWED_OPENS = [
    ("plugin:shell|open", {"path": "mailto:player@example.com"}, "mailto:player@example.com"),
    ("plugin:opener|open_url", {"url": "https://example.com/opened"}, "https://example.com/opened"),
]


def test_shell_and_opener_refuse_what_their_scopes_do_not_admit(start_box, tmp_path):
    opened = install_recorder(tmp_path / "run0")
    app, main = start_box()
    assert app.workdir == tmp_path / "run0"
    refused = main.run(INVOKE_ALL % json.dumps([[c, a] for c, a in REFUSED_OPENS]))
    assert [o["ok"] for o in refused] == [False] * len(REFUSED_OPENS), refused
    shell_errors = [o["error"] for (c, _), o in zip(REFUSED_OPENS, refused) if c == "plugin:shell|open"]
    assert all("failed regex validation" in e for e in shell_errors), shell_errors
    opener_errors = [o["error"] for (c, _), o in zip(REFUSED_OPENS, refused) if c == "plugin:opener|open_url"]
    assert opener_errors == ["Not allowed to open url javascript:alert(1)", "Not allowed to open url file:///etc/passwd"]

    # What the scopes admit does reach the default application, so the
    # recorder would have seen a refused address had it been opened.
    allowed = main.run(INVOKE_ALL % json.dumps([[c, a] for c, a, _ in ALLOWED_OPENS]))
    assert allowed == [{"ok": True, "value": None}] * len(ALLOWED_OPENS)
    expected = [u for _, _, u in ALLOWED_OPENS]
    harness.wait_for(lambda: sorted(opened_lines(opened)) == sorted(expected), 30,
                     what="the admitted addresses to be opened")
    settle()
    assert sorted(opened_lines(opened)) == sorted(expected)


# ---------------------------------------------------------------- local pages


LOCAL_PAGES = [
    # label, url option, the window's title once its page has loaded
    ("local1", "index.html", TITLE),
    ("local2", "missing", TITLE),
    ("local3", "dialog.html", "暗黑模式确认框"),
]


def test_embedded_pages_open_in_windows_and_unknown_paths_serve_the_starter_page(start_box, x_session, tmp_path):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    made = main.run(CREATE_AND_WAIT + """
        const out = [];
        for (const [label, url] of %s) {
          out.push(await outcome(new BW(label, {url, title: "before " + label, width: 500, height: 400})));
        }
        return out;
    """ % json.dumps([[label, url] for label, url, _ in LOCAL_PAGES]))
    assert made == [{"created": True}] * len(LOCAL_PAGES)
    found = {}
    for label, _, title in LOCAL_PAGES:
        found[label] = window_titled(app, x_session, title, exclude=(main_wid, *found.values()))
    settle()
    assert sorted(top_windows(app, x_session)) == sorted([main_wid, *found.values()])

    # The starter page is empty: its window shows one colour, the page's background.
    wid = found["local1"]
    x_session.x(["xdotool", "windowactivate", "--sync", wid])
    shot = tmp_path / "starter.png"

    def one_colour():
        # A window that the window manager maps or raises late may cover the
        # one under test: bring it to the top again before each look.
        x_session.x(["xdotool", "windowactivate", "--sync", wid])
        x_session.x(["import", "-window", wid, str(shot)])
        colours = x_session.x(["convert", str(shot), "-format", "%c", "histogram:info:"]).strip().splitlines()
        return colours if len(colours) == 1 else None

    colours = harness.wait_for(one_colour, 20, what="an empty starter page")
    assert "#F6F6F6" in colours[0].upper()


@pytest.mark.parametrize("button,text", [("Yes", "You clicked YES"), ("No", "You clicked NO")])
def test_the_embedded_exit_mock_up_alerts_and_hides_its_overlay(start_box, x_session, monkeypatch, button, text):
    monkeypatch.delitem(x_session.env, "NO_AT_BRIDGE", raising=False)
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    made = main.run(CREATE_AND_WAIT + """
        return await outcome(new BW("exitdialog", {url: "dialog.html", width: 500, height: 400}));
    """)
    assert made == {"created": True}
    page_wid = window_titled(app, x_session, "暗黑模式确认框", exclude=(main_wid,))
    a11y = [sys.executable, str(Path(__file__).with_name("a11y_tree.py")), str(app.pid)]

    def buttons():
        found = []

        def walk(node):
            if node["role"] == "push button" and node["name"] in ("Yes", "No"):
                found.append(node["name"])
            for child in node["children"]:
                walk(child)

        for tree in json.loads(x_session.x(a11y, timeout=60) or "[]"):
            walk(tree)
        return sorted(found)

    harness.wait_for(lambda: buttons() == ["No", "Yes"], 30, what="the mock-up's buttons")
    assert x_session.x(a11y + ["--press", "push button", button], check=False).strip() == "pressed"
    # The page's alert is the native dialog, sent from a local page.
    harness.wait_for(lambda: text in dialog_texts(x_session, app.pid), 30, what=f"the alert {text!r}")
    dialog = window_titled(app, x_session, TITLE, exclude=(main_wid, page_wid))
    x_session.x(["xdotool", "windowactivate", "--sync", dialog])
    x_session.key("Return")
    harness.wait_for(lambda: dialog not in top_windows(app, x_session), 20, what="the alert to close")
    # The overlay is hidden: its buttons are gone.
    harness.wait_for(lambda: buttons() == [], 20, what="the overlay to be hidden")
    assert sorted(top_windows(app, x_session)) == sorted([main_wid, page_wid])
