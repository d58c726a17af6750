"""Every page command that the host carries out, driven through the real page
bridge (window.__BRIDGE__) in a portal page of window "main" of the test
build. For each row the bridge call is made twice: once with the bridge's
mock in place, which shows the command key and the arguments exactly as the
bridge sends them, and once for real, which shows the host's answer. An
argument name on which bridge and host disagree fails here."""

from __future__ import annotations

import json
import re
import sys
import urllib.parse
from pathlib import Path

import pytest

import harness
from test_desktop import HERE, find_all, install_recorder
from test_pages import (  # noqa: F401  (fixtures)
    TITLE,
    CREATE_AND_WAIT,
    active_window,
    Page,
    routes,
    start_box,
    window_titled,
)


def build_setting(name: str) -> str:
    cache = (harness.build_dir() / "CMakeCache.txt").read_text()
    return re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), cache, re.M).group(1)


class Kind:
    """An answer that can only be checked for its form: ANY_BOOL, SIZE, POSITION."""

    def __init__(self, name: str, check):
        self.name, self.check = name, check

    def __repr__(self) -> str:
        return self.name


ANY_BOOL = Kind("any boolean", lambda v: isinstance(v, bool))
SIZE = Kind("a size", lambda v: set(v) == {"width", "height"} and all(isinstance(v[k], int) and v[k] > 0 for k in v))
POSITION = Kind("a position", lambda v: set(v) == {"x", "y"} and all(isinstance(v[k], int) for k in v))

# What the answers are turned into before they are compared: window objects
# become their labels, sizes and positions their numbers.
AS_LABELS = "(r) => r.map((w) => w.label)"
AS_SIZE = "(r) => ({width: r.width, height: r.height})"
AS_POSITION = "(r) => ({x: r.x, y: r.y})"

L = {"label": "main"}

# (command key, bridge call, arguments as the bridge sends them, answer, how the answer is read)
# In the calls, B is window.__BRIDGE__ and w the page's own window. Rows run in this order.
COMMANDS = [
    ("plugin:app|name", "B.app.getName()", {}, TITLE, None),
    ("plugin:app|version", "B.app.getVersion()", {}, "<version>", None),
    ("plugin:app|identifier", "B.app.getIdentifier()", {}, "com.quibex.test", None),
    ("plugin:app|host_version", "B.app.getHostVersion()", {}, "1.0.0", None),
    ("plugin:window|get_all_windows", "B.window.getAllWindows()", {}, ["main"], AS_LABELS),
    ("plugin:window|title", "w.title()", L, TITLE, None),
    ("plugin:window|set_title", 'w.setTitle("新的标题")', {**L, "value": "新的标题"}, None, None),
    ("plugin:window|theme", "w.theme()", L, "dark", None),  # main is configured dark
    ("plugin:window|set_theme", 'w.setTheme("light")', {**L, "value": "light"}, None, None),
    ("plugin:window|theme", "w.theme()", L, "light", None),
    ("plugin:window|set_theme", 'w.setTheme("dark")', {**L, "value": "dark"}, None, None),
    ("plugin:window|theme", "w.theme()", L, "dark", None),
    ("plugin:window|set_theme", "w.setTheme()", {**L, "value": None}, None, None),
    ("plugin:window|theme", "w.theme()", L, "light", None),
    ("plugin:window|set_focus", "w.setFocus()", L, None, None),
    ("plugin:window|unminimize", "w.unminimize()", L, None, None),
    ("plugin:window|is_fullscreen", "w.isFullscreen()", L, False, None),
    ("plugin:window|is_maximizable", "w.isMaximizable()", L, True, None),
    ("plugin:window|is_visible", "w.isVisible()", L, True, None),
    ("plugin:window|is_focused", "w.isFocused()", L, ANY_BOOL, None),
    ("plugin:window|is_maximized", "w.isMaximized()", L, False, None),
    ("plugin:window|is_minimized", "w.isMinimized()", L, False, None),
    ("plugin:window|is_resizable", "w.isResizable()", L, True, None),
    ("plugin:window|is_decorated", "w.isDecorated()", L, True, None),
    ("plugin:window|is_minimizable", "w.isMinimizable()", L, True, None),
    ("plugin:window|is_closable", "w.isClosable()", L, True, None),
    ("plugin:window|is_always_on_top", "w.isAlwaysOnTop()", L, False, None),
    ("plugin:window|is_enabled", "w.isEnabled()", L, True, None),
    ("plugin:window|scale_factor", "w.scaleFactor()", L, 1, None),
    ("plugin:window|inner_size", "w.innerSize()", L, {"width": 1250, "height": 820}, AS_SIZE),
    ("plugin:window|outer_size", "w.outerSize()", L, SIZE, AS_SIZE),
    ("plugin:window|inner_position", "w.innerPosition()", L, POSITION, AS_POSITION),
    ("plugin:window|outer_position", "w.outerPosition()", L, POSITION, AS_POSITION),
    ("plugin:window|internal_toggle_maximize", "w.internalToggleMaximize()", L, None, None),
    # (The opener's scope admits web addresses on their default ports only.)
    ("plugin:shell|open", 'B.shell.open("<site>/shell")', {"path": "<site>/shell"}, None, None),
    ("plugin:opener|open_url", 'B.opener.openUrl("<site>/opener")', {"url": "<site>/opener"}, None, None),
]

# Dialogs: the call, the arguments, the buttons shown, how the dialog is
# answered (a key, or "close box"; Escape is one of the program's global
# shortcuts), the answer.
DIALOGS = [
    ("plugin:dialog|message", 'B.dialog.message("消息", {title: "标题", buttons: "YesNo"})',
     {"message": "消息", "title": "标题", "buttons": "YesNo"}, ["Yes", "No"], "Return", "Yes"),
    ("plugin:dialog|message", 'B.dialog.message("消息", {buttons: {ok: "保存", cancel: "放弃"}})',
     {"message": "消息", "buttons": {"OkCancelCustom": ["保存", "放弃"]}}, ["保存", "放弃"], "close box", "放弃"),
    ("plugin:dialog|confirm", 'B.dialog.confirm("确认吗", {okLabel: "好", cancelLabel: "不"})',
     {"message": "确认吗", "okButtonLabel": "好", "cancelButtonLabel": "不"}, ["好", "不"], "Return", True),
    ("plugin:dialog|ask", 'B.dialog.ask("问题", "提问")',
     {"message": "问题", "title": "提问"}, ["Yes", "No"], "close box", False),
]

SITE = "https://localhost"  # only handed to the recording browser

PRELUDE = "const B = window.__BRIDGE__; const w = B.window.getCurrentWindow();\n"


def sent_by_bridge(page: Page, call: str) -> list:
    """The commands (key and arguments) that the bridge call sends, with the bridge's mock in place."""
    return page.run(PRELUDE + """
        const sent = [];
        B.mocks.mockIPC((cmd, args) => { sent.push([cmd, JSON.parse(JSON.stringify(args))]); return null; });
        try { await %s; } catch (e) { /* the mock's answer does not fit every reader */ }
        B.mocks.clearMocks();
        return sent;
    """ % call)


def answered(page: Page, call: str, read: str | None):
    return page.run(PRELUDE + """
        try { const r = await %s; return {ok: true, value: %s}; }
        catch (e) { return {ok: false, error: String(e)}; }
    """ % (call, f"({read})(r)" if read else "r === undefined ? null : r"))


def alerts(app, x_session) -> list[dict]:
    """The program's dialogs in the accessibility tree."""
    out = x_session.x([sys.executable, str(HERE / "a11y_tree.py"), str(app.pid)], timeout=60)
    return find_all(json.loads(out), "alert")


def substitute(value, site: str, version: str):
    if isinstance(value, Kind):
        return value
    text = json.dumps(value).replace("<site>", site).replace("<version>", version)
    return json.loads(text)


def test_every_command_the_host_carries_out_agrees_with_the_bridge(start_box, x_session, portal, tmp_path):
    opened = install_recorder(tmp_path / "run0")  # a default browser for shell and opener
    app, main = start_box()
    window_titled(app, x_session, TITLE)
    version = build_setting("GAMEBOX_APP_VERSION")
    failures = []
    for key, call, args, answer, read in COMMANDS:
        call, args, answer = (substitute(v, SITE, version) for v in (call, args, answer))
        sent = sent_by_bridge(main, call)
        if sent != [[key, args]]:
            failures.append(f"{call}: the bridge sent {sent}, expected {[[key, args]]}")
            continue
        outcome = answered(main, call, read)
        if not outcome["ok"]:
            failures.append(f"{call}: {key} failed: {outcome['error']}")
        elif isinstance(answer, Kind) and not answer.check(outcome["value"]):
            failures.append(f"{call}: {key} answered {outcome['value']!r}, expected {answer!r}")
        elif not isinstance(answer, Kind) and outcome["value"] != answer:
            failures.append(f"{call}: {key} answered {outcome['value']!r}, expected {answer!r}")
    assert failures == []
    harness.wait_for(lambda: opened.exists() and len(opened.read_text().splitlines()) == 2, 20,
                     what="the two addresses opened")
    assert opened.read_text().splitlines() == [SITE + "/shell", SITE + "/opener"]


def test_creating_a_webview_window_through_the_bridge(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    url = portal.url("page.html?t=" + urllib.parse.quote("造的窗口"))  # the window takes its page's title
    call = 'new B.bridgeWindow.BridgeWindow("made", {url: %s, width: 640, height: 480, title: "造的窗口"})' % (
        json.dumps(url))
    sent = [s for s in sent_by_bridge(main, call) if s[0] == "plugin:webview|create_webview_window"]
    assert len(sent) == 1
    options = sent[0][1]["options"]
    assert list(sent[0][1]) == ["options"]
    assert {k: options[k] for k in ("label", "url", "width", "height", "title")} == {
        "label": "made", "url": url, "width": 640, "height": 480, "title": "造的窗口"}
    created = main.run(PRELUDE + CREATE_AND_WAIT + "return await outcome(%s);" % call)
    assert created == {"created": True}
    wid = window_titled(app, x_session, "造的窗口", exclude=(main_wid,))
    g = x_session.geometry(wid)
    assert (g["width"], g["height"]) == (640, 480)


@pytest.mark.parametrize("key, call, args, buttons, answer_key, answer", DIALOGS,
                         ids=["message-yes-no", "message-custom-closed", "confirm", "ask-closed"])
def test_dialog_commands_through_the_bridge_answer_the_button_chosen(start_box, x_session, portal, monkeypatch,
                                                                      key, call, args, buttons, answer_key, answer):
    monkeypatch.delitem(x_session.env, "NO_AT_BRIDGE", raising=False)  # the buttons are read from the a11y tree
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert sent_by_bridge(main, call) == [[key, args]]
    run_id = main.run_nowait(PRELUDE + "return await %s;" % call)
    title = args.get("title", TITLE)
    dialog = window_titled(app, x_session, title, exclude=(main_wid,))
    x_session.x(["xdotool", "windowactivate", "--sync", dialog])
    harness.wait_for(lambda: active_window(x_session) == int(dialog), 20, what="the dialog to be active")
    shown = harness.wait_for(lambda: [b["name"] for b in find_all(alerts(app, x_session), "push button")], 20,
                             what="the dialog's buttons")
    assert shown == buttons
    if answer_key == "close box":
        x_session.x(["wmctrl", "-i", "-c", dialog])
    else:
        x_session.key(answer_key)

    def outcome():
        for o in portal.reports.get("ran:main"):
            if o["id"] == run_id:
                return o
        return None

    result = harness.wait_for(outcome, 20, what="the dialog's answer")
    assert result == {"id": run_id, "ok": True, "value": answer}
