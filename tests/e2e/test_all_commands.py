"""Every page command that the permission table admits, called through
window.__BRIDGE__ from a page of the real program, with the argument names
that the bridge's own scripts send, and each answer checked.

ROWS is the table: one row per call, naming the command keys that the call
sends, the call (the body of an async function in the page, with B bound to
window.__BRIDGE__) and the check of its outcome ({ok, value} or {ok: false,
error}). Add a row to cover a command; test_every_admitted_command_has_a_row
keeps the table complete."""

from __future__ import annotations

import json
import re
import subprocess
import sys
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

import harness
from test_desktop import find_all, install_recorder
from test_pages import (  # noqa: F401  (fixtures)
    CREATE_AND_WAIT,
    PROGRAM,
    TITLE,
    Page,
    active_window,
    routes,
    start_box,
    window_titled,
)

HERE = Path(__file__).resolve().parent
IDENTIFIER = "com.quibex.test"  # the test build's identifier (tests/CMakeLists.txt)


# ---------------------------------------------------------------- checks


def ok(expected):
    def check(outcome, ctx):
        assert outcome == {"ok": True, "value": expected}
    return check


def ok_where(predicate: Callable[[object, dict], bool]):
    def check(outcome, ctx):
        assert outcome["ok"], outcome
        assert predicate(outcome["value"], ctx), outcome["value"]
    return check


def fails_with(text: str):
    def check(outcome, ctx):
        assert not outcome["ok"], outcome
        assert text in outcome["error"], outcome["error"]
    return check


def is_monitor(m) -> bool:
    return (isinstance(m, dict) and m["size"] == {"width": harness.SCREEN_W, "height": harness.SCREEN_H}
            and m["position"] == {"x": 0, "y": 0} and m["scaleFactor"] == 1
            and m["workArea"]["size"]["width"] <= harness.SCREEN_W and "name" in m)


@dataclass
class Row:
    keys: tuple[str, ...]
    js: str
    check: Callable[[dict, dict], None]


W = "const w = B.window.getCurrentWindow();"
V = "const v = B.webview.getCurrentWebview();"

ROWS: list[Row] = [
    # ---- app
    Row(("plugin:app|name",), "return B.app.getName();", ok("岚岫游戏盒子")),
    Row(("plugin:app|version",), "return B.app.getVersion();", ok_where(lambda v, c: re.fullmatch(r"\d+\.\d+\.\d+", v))),
    Row(("plugin:app|identifier",), "return B.app.getIdentifier();", ok(IDENTIFIER)),
    Row(("plugin:app|host_version",), "return B.app.getHostVersion();", ok_where(lambda v, c: isinstance(v, str) and v)),
    # The test program is not installed by the package manager.
    Row(("plugin:app|bundle_type",), "return B.app.getBundleType();", ok(None)),
    # ---- window: queries
    Row(("plugin:window|get_all_windows",), "return (await B.window.getAllWindows()).map((w) => w.label);",
        ok_where(lambda v, c: "main" in v)),
    Row(("plugin:window|set_title", "plugin:window|title"),
        W + "await w.setTitle('全部命令 ✓'); return await w.title();", ok("全部命令 ✓")),
    Row(("plugin:window|set_focus",), W + "return await w.setFocus();", ok(None)),
    Row(("plugin:window|unminimize",), W + "return await w.unminimize();", ok(None)),
    Row(("plugin:window|is_fullscreen",), W + "return await w.isFullscreen();", ok(False)),
    Row(("plugin:window|is_maximizable",), W + "return await w.isMaximizable();", ok(True)),
    Row(("plugin:window|is_minimizable",), W + "return await w.isMinimizable();", ok(True)),
    Row(("plugin:window|is_closable",), W + "return await w.isClosable();", ok(True)),
    Row(("plugin:window|is_resizable",), W + "return await w.isResizable();", ok(True)),
    Row(("plugin:window|is_decorated",), W + "return await w.isDecorated();", ok(True)),
    Row(("plugin:window|is_visible",), W + "return await w.isVisible();", ok(True)),
    Row(("plugin:window|is_enabled",), W + "return await w.isEnabled();", ok(True)),
    Row(("plugin:window|is_minimized",), W + "return await w.isMinimized();", ok(False)),
    Row(("plugin:window|is_always_on_top",), W + "return await w.isAlwaysOnTop();", ok(False)),
    Row(("plugin:window|is_focused",), W + "return await w.isFocused();", ok_where(lambda v, c: isinstance(v, bool))),
    Row(("plugin:window|is_maximized",), W + "return await w.isMaximized();", ok_where(lambda v, c: isinstance(v, bool))),
    Row(("plugin:window|scale_factor",), W + "return await w.scaleFactor();", ok(1)),
    Row(("plugin:window|inner_size",), W + "const s = await w.innerSize(); return [s.width, s.height];",
        ok_where(lambda v, c: v[0] > 100 and v[1] > 100)),
    Row(("plugin:window|outer_size",), W + "const s = await w.outerSize(); return [s.width, s.height];",
        ok_where(lambda v, c: v[0] > 100 and v[1] > 100)),
    Row(("plugin:window|inner_position",), W + "const p = await w.innerPosition(); return [p.x, p.y];",
        ok_where(lambda v, c: all(isinstance(n, int) for n in v))),
    Row(("plugin:window|outer_position",), W + "const p = await w.outerPosition(); return [p.x, p.y];",
        ok_where(lambda v, c: all(isinstance(n, int) for n in v))),
    Row(("plugin:window|theme",), W + "return await w.theme();", ok_where(lambda v, c: v in ("light", "dark"))),
    Row(("plugin:window|set_theme",), W + "await w.setTheme('dark'); const t = await w.theme(); "
        "await w.setTheme(null); return t;", ok("dark")),
    # Twice: the window ends as it began.
    Row(("plugin:window|internal_toggle_maximize",),
        W + "await w.internalToggleMaximize(); return await w.internalToggleMaximize();", ok(None)),
    # ---- window: monitors and the cursor
    Row(("plugin:window|available_monitors",),
        "return (await B.window.availableMonitors()).map((m) => JSON.parse(JSON.stringify(m)));",
        ok_where(lambda v, c: len(v) == 1 and is_monitor(v[0]))),
    Row(("plugin:window|current_monitor",), "return JSON.parse(JSON.stringify(await B.window.currentMonitor()));",
        ok_where(lambda v, c: is_monitor(v))),
    Row(("plugin:window|primary_monitor",), "return JSON.parse(JSON.stringify(await B.window.primaryMonitor()));",
        ok_where(lambda v, c: is_monitor(v))),
    Row(("plugin:window|monitor_from_point",),
        "const m = await B.window.monitorFromPoint(1919, 1079); const none = await B.window.monitorFromPoint(-5, 10);"
        "return [JSON.parse(JSON.stringify(m)), none];",
        ok_where(lambda v, c: is_monitor(v[0]) and v[1] is None)),
    Row(("plugin:window|cursor_position",), "const p = await B.window.cursorPosition(); return [p.x, p.y];",
        ok_where(lambda v, c: 0 <= v[0] < harness.SCREEN_W and 0 <= v[1] < harness.SCREEN_H)),
    # ---- webview
    Row(("plugin:webview|get_all_webviews",),
        "return (await B.webview.getAllWebviews()).map((v) => [v.label, v.window.label]);",
        ok_where(lambda v, c: ["main", "main"] in v)),
    Row(("plugin:webview|webview_size",),
        V + "const s = await v.size(); return [s.width, s.height, Math.round(innerWidth * devicePixelRatio), "
        "Math.round(innerHeight * devicePixelRatio)];",
        ok_where(lambda v, c: v[0] == v[2] and v[1] == v[3] and v[0] > 100)),
    Row(("plugin:webview|webview_position",), V + "const p = await v.position(); return [p.x, p.y];", ok([0, 0])),
    # The test build turns the developer tools off: an error, not a silent success.
    Row(("plugin:webview|internal_toggle_devtools",), V + "return await v.toggleDevtools();",
        fails_with("developer tools are turned off")),
    Row(("plugin:webview|create_webview_window",),
        "const w = new B.bridgeWindow.BridgeWindow('allcmds', {url: '/page.html?t=allcmds', width: 400, height: 300});"
        "return await new Promise((resolve) => { w.once('bridge://created', () => resolve('created'));"
        "w.once('bridge://error', (e) => resolve('error: ' + e.payload)); });",
        ok("created")),
    # ---- event: a listener of this page receives emit and emit_to to its label, then nothing once unlistened
    Row(("plugin:event|listen", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|unlisten"),
        "const got = []; const stop = await B.event.listen('allcmds-e', (m) => got.push([m.event, m.payload]));"
        "await B.event.emit('allcmds-e', {n: 1}); await B.event.emitTo('main', 'allcmds-e', {n: 2});"
        "await B.event.emitTo('elsewhere', 'allcmds-e', {n: 0});"
        "await new Promise((r) => setTimeout(r, 300)); await stop(); await B.event.emit('allcmds-e', {n: 3});"
        "await new Promise((r) => setTimeout(r, 300)); return got;",
        ok([["allcmds-e", {"n": 1}], ["allcmds-e", {"n": 2}]])),
    Row(("plugin:event|emit",), "return await B.event.emit('not an event name', 1);",
        fails_with("Event name must include only")),
    # ---- path
    Row(("plugin:path|resolve_directory",), "return [await B.path.appDataDir(), await B.path.homeDir(),"
        "await B.path.appCacheDir(), await B.path.resolveResource('r/x.txt')];",
        ok_where(lambda v, c: v[:3] == [f"{c['workdir']}/data/{IDENTIFIER}", f"{c['workdir']}/home",
                                        f"{c['workdir']}/cache/{IDENTIFIER}"]
                 and v[3] == f"{c['exe_dir']}/r/x.txt")),
    Row(("plugin:path|join",), "return await B.path.join('a', 'b', '../c', '');", ok("a/c")),
    Row(("plugin:path|normalize",), "return await B.path.normalize('/a/./b/../c//d/');", ok("/a/c/d/")),
    Row(("plugin:path|resolve",), "return await B.path.resolve('x', '../y');",
        ok_where(lambda v, c: v == f"{c['workdir']}/home/y")),
    Row(("plugin:path|dirname",), "return await B.path.dirname('/存档/slot1.sav');", ok("/存档")),
    Row(("plugin:path|extname",), "return await B.path.extname('/存档/slot1.sav');", ok("sav")),
    Row(("plugin:path|basename",), "return [await B.path.basename('/存档/slot1.sav'),"
        "await B.path.basename('/存档/slot1.sav', '.sav')];", ok(["slot1.sav", "slot1"])),
    Row(("plugin:path|is_absolute",), "return [await B.path.isAbsolute('/a'), await B.path.isAbsolute('a')];",
        ok([True, False])),
    # ---- opener and shell
    Row(("plugin:opener|reveal_item_in_dir",), "return await B.opener.revealItemInDir(window.gbRevealPath);",
        ok(None)),
    Row(("plugin:opener|open_url",), "return await B.opener.openUrl('file:///etc/passwd');",
        fails_with("Not allowed to open url file:///etc/passwd")),
    Row(("plugin:shell|open",), "return await B.shell.open('file:///etc/passwd');",
        fails_with("failed regex validation")),
    # No page may spawn, so there is no child to kill.
    Row(("plugin:shell|kill",), "return await new B.shell.Child(4242).kill();",
        fails_with("no child process with pid 4242")),
    # ---- image and resources
    Row(("plugin:image|new", "plugin:image|size", "plugin:image|rgba"),
        "const i = await B.image.Image.new([1,2,3,4, 5,6,7,8], 2, 1);"
        "return [await i.size(), Array.from(await i.rgba())];",
        ok([{"width": 2, "height": 1}, [1, 2, 3, 4, 5, 6, 7, 8]])),
    # A 1x1 PNG.
    Row(("plugin:image|from_bytes",),
        "const b = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgZGL+DwABFAEG1rmmRQAAAABJRU5ErkJggg=='), c => c.charCodeAt(0));"
        "return await (await B.image.Image.fromBytes(b)).size();", ok({"width": 1, "height": 1})),
    Row(("plugin:image|from_path",), "return await B.image.Image.fromPath('/etc/passwd');",
        fails_with("outside the application's own folders")),
    Row(("plugin:resources|close",),
        "const i = await B.image.Image.new([0,0,0,0], 1, 1); await i.close(); return await i.close();",
        fails_with("is not held by this page")),
    # ---- menu
    Row(("plugin:menu|new", "plugin:menu|items", "plugin:menu|get", "plugin:menu|text"),
        "const m = await B.menu.Menu.new({items: [{id: 'a', text: '开始'}, {id: 'c', text: '静音', checked: true}]});"
        "return [(await m.items()).map(i => [i.id, i.kind]), await (await m.get('a')).text()];",
        ok([[["a", "MenuItem"], ["c", "Check"]], "开始"])),
    Row(("plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
         "plugin:menu|remove_at"),
        "const m = await B.menu.Menu.new(); const a = await B.menu.MenuItem.new({id: 'a', text: 'A'});"
        "await m.append(a); await m.prepend({id: 'z', text: 'Z'}); await m.insert({id: 'm', text: 'M'}, 1);"
        "const order = (await m.items()).map(i => i.id); await m.remove(a);"
        "return [order, (await m.removeAt(0)).id, (await m.items()).map(i => i.id)];",
        ok([["z", "m", "a"], "z", ["m"]])),
    Row(("plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
         "plugin:menu|set_accelerator"),
        "const i = await B.menu.MenuItem.new({text: 'x'}); await i.setText('y'); await i.setEnabled(false);"
        "await i.setAccelerator('CmdOrCtrl+Q'); return [await i.text(), await i.isEnabled()];", ok(["y", False])),
    Row(("plugin:menu|is_checked", "plugin:menu|set_checked"),
        "const c = await B.menu.CheckMenuItem.new({text: 'c'}); const before = await c.isChecked();"
        "await c.setChecked(true); return [before, await c.isChecked()];", ok([False, True])),
    Row(("plugin:menu|set_icon",),
        "const i = await B.menu.IconMenuItem.new({text: 'i'});"
        "return await i.setIcon(await B.image.Image.new([9,9,9,255], 1, 1));", ok(None)),
    Row(("plugin:menu|create_default",),
        "return (await (await B.menu.Menu.default()).items()).map(i => i.kind);", ok(["Submenu"] * 4)),
    Row(("plugin:menu|popup",),
        "const m = await B.menu.Menu.new({items: [{text: 'p'}]}); return await m.popup(new B.dpi.LogicalPosition(5, 5),"
        " {label: 'newwindow'});", fails_with("own window only")),
    Row(("plugin:menu|set_as_window_menu", "plugin:menu|set_as_app_menu"),
        "const a = await B.menu.Menu.new({items: [{text: 'a'}]}); const b = await B.menu.Menu.new({items: [{text: 'b'}]});"
        "const none = await a.setAsWindowMenu(); const prev = await b.setAsAppMenu();"
        "return [none, prev.rid === a.rid];", ok([None, True])),
    Row(("plugin:menu|set_as_windows_menu_for_nsapp",),
        "return await (await B.menu.Submenu.new({text: 's'})).setAsWindowsMenuForNSApp();", fails_with("macOS")),
    Row(("plugin:menu|set_as_help_menu_for_nsapp",),
        "return await (await B.menu.Submenu.new({text: 's'})).setAsHelpMenuForNSApp();", fails_with("macOS")),
    # ---- tray (icons of the page, beside the program's own)
    Row(("plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|set_icon", "plugin:tray|set_menu",
         "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
         "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
         "plugin:tray|set_show_menu_on_left_click", "plugin:tray|remove_by_id"),
        "const t = await B.tray.TrayIcon.new({id: '小图标', tooltip: '提示'});"
        "const same = (await B.tray.TrayIcon.getById('小图标')).rid === t.rid;"
        "await t.setIcon(await B.image.Image.new(new Array(64).fill(255), 4, 4));"
        "await t.setMenu(await B.menu.Menu.new({items: [{text: 'm'}]})); await t.setTooltip('新提示');"
        "await t.setTitle('t'); await t.setVisible(false); await t.setVisible(true); await t.setTempDirPath('/tmp');"
        "await t.setIconAsTemplate(true); await t.setShowMenuOnLeftClick(false);"
        "await B.tray.TrayIcon.removeById('小图标');"
        "return [t.id, same, await B.tray.TrayIcon.getById('小图标')];", ok(["小图标", True, None])),
    # ---- updater: local pages in window "main" only (test_resource_commands.py drives them there)
    Row(("plugin:updater|check",), "return await B.updater.check();",
        fails_with("Command plugin:updater|check not allowed by ACL")),
    Row(("plugin:updater|download",), "return await new B.updater.Update({rid: 1}).download();",
        fails_with("Command plugin:updater|download not allowed by ACL")),
    Row(("plugin:updater|download_and_install",), "return await new B.updater.Update({rid: 1}).downloadAndInstall();",
        fails_with("Command plugin:updater|download_and_install not allowed by ACL")),
    Row(("plugin:updater|install",),
        "return await B.core.invoke('plugin:updater|install', {updateRid: 1, bytesRid: 2});",
        fails_with("Command plugin:updater|install not allowed by ACL")),
]

# Commands that block on the player (dialogs) are driven in their own tests below.
DRIVEN_ELSEWHERE = {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:dialog|confirm",
                    "plugin:dialog|ask"}



def admitted_keys() -> set[str]:
    """The 104 admitted command keys, as the resolved table's unit test lists them."""
    text = (HERE.parent / "unit" / "config_permissions" / "resolved_table_test.cpp").read_text()
    block = text[text.index("const Strings& all_keys()"):]
    block = block[:block.index("};")]
    keys = set(re.findall(r'"(plugin:[a-z-]+\|[a-z_]+)"', block))
    assert len(keys) == 104, len(keys)
    return keys


def test_every_admitted_command_has_a_row():
    covered = ({k for row in ROWS for k in row.keys} | {c[0] for c in COMMANDS} | {d[0] for d in DIALOGS}
               | DRIVEN_ELSEWHERE)
    missing = admitted_keys() - covered
    assert not missing, sorted(missing)
    assert covered <= admitted_keys(), sorted(covered - admitted_keys())


@pytest.fixture
def file_manager(x_session):
    """A fake org.freedesktop.FileManager1 on the session bus; its calls."""
    proc = subprocess.Popen([sys.executable, str(HERE / "fake_file_manager.py")], env=x_session.base_env(),
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    assert proc.stdout.readline().strip() == "ready"
    calls: list[dict] = []

    def read():
        line = proc.stdout.readline()
        if line:
            calls.append(json.loads(line))
        return line

    yield proc, calls, read
    harness.stop_process(proc)


def run_rows(page: Page, rows: list[Row], setup: str = "") -> list[dict]:
    parts = [setup, "const B = window.__BRIDGE__; const out = [];"]
    for row in rows:
        parts.append("out.push(await (async () => { try { return {ok: true, value: await (async () => { %s })()}; }"
                     " catch (e) { return {ok: false, error: String(e)}; } })());" % row.js)
    parts.append("return out;")
    return page.run("\n".join(parts), timeout=120)


def test_every_command_answers_through_the_bridge(start_box, tmp_path, file_manager):
    app, main = start_box("all_commands.html")
    saved = tmp_path / "存档 1.sav"
    saved.write_text("x")
    proc, calls, read = file_manager

    outcomes = run_rows(main, ROWS, "window.gbRevealPath = %s;" % json.dumps(str(saved)))
    ctx = {"workdir": str(app.workdir), "exe_dir": str(harness.program_path(PROGRAM).parent)}
    failures = []
    for row, outcome in zip(ROWS, outcomes):
        assert not re.search(r"Command plugin:\S+ not found", json.dumps(outcome, ensure_ascii=False)), (row.keys, outcome)
        try:
            row.check(outcome, ctx)
        except AssertionError as e:
            failures.append(f"{', '.join(row.keys)}: {outcome} {e}")
    assert not failures, "\n".join(failures)

    # The file manager was asked to show exactly that file.
    read()
    assert calls and calls[0]["method"] == "ShowItems", calls
    assert calls[0]["uris"] == [saved.as_uri()]


# ---------------------------------------------------------------- events between windows


def test_a_pop_up_emits_to_mains_listener_and_a_navigation_ends_that_listener(start_box, portal):
    app, main = start_box("all_commands.html")
    main.run("window.got = []; await __BRIDGE__.event.listen('login-done', (m) => got.push(m.payload));")
    main.run("new __BRIDGE__.bridgeWindow.BridgeWindow('evpop', {url: %s});" % json.dumps(portal.url("/page.html?t=evpop")))
    pop = Page(portal, "evpop")
    pop.wait_ready()

    pop.run("await __BRIDGE__.event.emitTo('main', 'login-done', {user: '玩家'});")
    assert harness.wait_for(lambda: main.run("return got;"), 10, what="the event in main") == [{"user": "玩家"}]

    # A new document in main: callbacks of its own that would catch anything
    # still sent to the old document's listener (callback ids start again).
    main.navigate(portal.url("/all_commands.html?second"))
    main.wait_ready(count=2)
    main.run("window.stale = []; for (let i = 0; i < 64; i++) "
             "window.__GAMEBOX_INTERNALS__.transformCallback((v) => stale.push(v), false);")
    pop.run("await __BRIDGE__.event.emit('login-done', {user: 'again'});"
            "await __BRIDGE__.event.emitTo('main', 'login-done', {user: 'again'});")
    pop.run("await new Promise((r) => setTimeout(r, 500));")
    assert main.run("return stale;") == []

    # The new document listens afresh and is reached.
    main.run("window.got = []; await __BRIDGE__.event.listen('login-done', (m) => got.push(m.payload));")
    pop.run("await __BRIDGE__.event.emit('login-done', {user: 'third'});")
    assert harness.wait_for(lambda: main.run("return got;"), 10, what="the event in main") == [{"user": "third"}]
    assert main.run("return stale;") == []


# ---------------------------------------------------------------- file choosers


def outcome_of(page: Page, run_id: int, timeout: float = 30) -> dict:
    return page.outcome(run_id, timeout)


def chooser(app, x_session, title: str) -> str:
    """The file chooser titled `title`, focused for the keys that follow."""
    wid = app.wait_window(title=title, timeout=30)
    x_session.x(["xdotool", "windowactivate", "--sync", wid], check=False)
    harness.wait_for(lambda: x_session.x(["xdotool", "getactivewindow"], check=False).strip() == wid, 10,
                     what="the chooser to take the focus")
    return wid


def answer_of(page, run_id) -> dict:
    outcome = outcome_of(page, run_id)
    assert outcome["ok"], outcome
    return outcome["value"]


CALL = "try { return {ok: true, value: await %s}; } catch (e) { return {ok: false, error: String(e)}; }"


def test_save_offers_the_default_name_and_confirms_an_overwrite(start_box, x_session, tmp_path):
    app, main = start_box("all_commands.html")
    folder = tmp_path / "存档"
    folder.mkdir()
    target = folder / "新存档.sav"
    options = {"title": "保存进度", "defaultPath": str(target),
               "filters": [{"name": "存档", "extensions": ["sav"]}]}

    run = main.run_nowait(CALL % f"__BRIDGE__.dialog.save({json.dumps(options)})")
    chooser(app, x_session, "保存进度")
    x_session.key("Return")
    assert answer_of(main, run) == {"ok": True, "value": str(target)}

    # The same name again, now that the file exists: the chooser asks first.
    target.write_text("old")
    run = main.run_nowait(CALL % f"__BRIDGE__.dialog.save({json.dumps(options)})")
    wid = chooser(app, x_session, "保存进度")
    x_session.key("Return")
    confirm = harness.wait_for(lambda: [w for w in app.windows()
                                        if w != wid and x_session.is_viewable(w) and w in x_session.managed_windows(app.pid)
                                        and x_session.title(w) not in ("保存进度", "全部命令")], 15,
                               what="the overwrite confirmation")
    assert not [o for o in main.portal.reports.get("ran:main") if o["id"] == run]  # still waiting on the player
    x_session.x(["xdotool", "windowactivate", "--sync", confirm[0]], check=False)
    x_session.key("Return")
    assert answer_of(main, run) == {"ok": True, "value": str(target)}


@pytest.mark.parametrize("options, keys, expected", [
    # An existing file is preselected.
    ({"title": "打开存档", "defaultPath": "{file}"}, ["Return"], "{file}"),
    ({"title": "打开存档", "defaultPath": "{file}", "multiple": True}, ["Return"], ["{file}"]),
    # A folder chooser opened in a folder chooses it.
    ({"title": "选择文件夹", "directory": True, "defaultPath": "{folder}"}, ["Return"], "{folder}"),
    # Cancelled (the Cancel button's mnemonic; Escape is the program's global
    # shortcut and never reaches the chooser): null.
    ({"title": "打开存档", "defaultPath": "{file}"}, ["alt+c"], None),
], ids=["file", "multiple", "folder", "cancelled"])
def test_open_answers_the_path_a_list_or_null(start_box, x_session, tmp_path, options, keys, expected):
    app, main = start_box("all_commands.html")
    folder = tmp_path / "游戏"
    folder.mkdir()
    file = folder / "slot1.sav"
    file.write_text("x")
    fill = lambda v: json.loads(json.dumps(v).replace("{file}", str(file)).replace("{folder}", str(folder)))
    run = main.run_nowait(CALL % f"__BRIDGE__.dialog.open({json.dumps(fill(options), ensure_ascii=False)})")
    chooser(app, x_session, options["title"])
    for key in keys:
        x_session.key(key)
    assert answer_of(main, run) == {"ok": True, "value": fill(expected)}


def test_chooser_options_from_a_page_are_bounded(start_box):
    app, main = start_box("all_commands.html")
    too_many = {"filters": [{"name": "f", "extensions": ["a"]}] * 65}
    wrong = {"multiple": "yes"}
    out = main.run(CALL % f"__BRIDGE__.dialog.open({json.dumps(too_many)})")
    assert not out["ok"] and "too many filters" in out["error"], out
    out = main.run(CALL % f"__BRIDGE__.dialog.open({json.dumps(wrong)})")
    assert not out["ok"] and "`multiple` must be true or false" in out["error"], out


# ---------------------------------------------------------------- the bridge's own arguments
#
# The commands of the first rows again, each call made twice: once with the
# bridge's mock in place, which shows the command key and the arguments
# exactly as the bridge sends them, and once for real, which shows the host's
# answer. An argument name on which bridge and host disagree fails here.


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


RAW_REQUEST = """
    const answer = new Promise((resolve) => {
      window.addEventListener("__gamebox_ipc_response", function listener(event) {
        const a = JSON.parse(event.detail);
        if (a.id !== %(id)d) return;
        window.removeEventListener("__gamebox_ipc_response", listener);
        resolve(a);
      });
    });
    window.dispatchEvent(new CustomEvent("__gamebox_ipc_request", {detail: %(text)s}));
    return await answer;
"""


@pytest.mark.parametrize("repeat", [True, False], ids=["width-twice", "control-once"])
def test_a_window_options_object_with_a_key_given_twice_is_refused(start_box, x_session, portal, repeat):
    """The request text goes through the page relay as it stands, so that the
    repeat reaches the host (a page's own JSON.stringify never writes one)."""
    app, main = start_box()
    window_titled(app, x_session, TITLE)
    url = json.dumps(portal.url("page.html"))
    width = '"width":300,"width":420' if repeat else '"width":420'
    text = ('{"id":4242,"cmd":"plugin:webview|create_webview_window","payload":{"options":'
            '{"label":"twice","url":%s,%s,"height":300}}}' % (url, width))
    answer = main.run(RAW_REQUEST % {"id": 4242, "text": json.dumps(text)})
    labels = main.run('return await __GAMEBOX_INTERNALS__.invoke("plugin:window|get_all_windows");')
    if repeat:
        assert answer == {"id": 4242, "ok": False,
                          "error": "invalid args `options` for command `create_webview_window`: "
                                   'window option "width" is given twice'}
        assert labels == ["main"]
    else:
        assert answer == {"id": 4242, "ok": True, "value": None}
        assert sorted(labels) == ["main", "twice"]
