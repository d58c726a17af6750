"""The page commands whose objects are resources (images, menus, tray icons,
"plugin:resources|close"), driven through window.__BRIDGE__ in the real
program: one table of commands with their answers, then what a player sees
of them: page tray icons in the tray and their clicks, a popup menu and its
items, a window's menu bar, and what happens to it all when the page goes.

The main window's page is portal/page.html (served for /pc.php, a remote page
of the local dev origin on the fixed port 8001 that the test build admits),
driven through portal/driver.js.
"""

from __future__ import annotations

import base64
import json
import struct
import sys
import zlib
from pathlib import Path

import pytest

import harness

from harness import TITLE
IDENTIFIER = "com.quibex.test"


def png(width: int, height: int, rgba: tuple[int, int, int, int]) -> bytes:
    """A PNG file of one colour."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Box:
    """One run of the test build and its driven main page."""

    def __init__(self, app: harness.App, x: harness.XSession, page: harness.Page):
        self.app = app
        self.x = x
        self.page = page
        self.portal = page.portal
        self.main = app.wait_window(TITLE, timeout=60)

    def run(self, code: str, timeout: float = 30):
        return self.page.run(code, timeout)

    def page_trays(self) -> list[str]:
        """The page's tray icons docked in the tray (the application's own is
        named "tray")."""
        return [w for w in self.x.shown_wider_than(self.x.search(["--class", "^gamebox-page-tray-"]), 1)
                if self.x.is_viewable(w)]

    def app_tray(self) -> list[str]:
        return self.x.shown_wider_than(self.x.search(["--class", "^tray$"]), 1)

    def click(self, wid: str, button: int = 1, dx: int | None = None, dy: int | None = None) -> None:
        g = self.x.geometry(wid)
        x = g["x"] + (g["width"] // 2 if dx is None else dx)
        y = g["y"] + (g["height"] // 2 if dy is None else dy)
        self.x.x(["xdotool", "mousemove", str(x), str(y), "click", str(button)])


# Outcomes of bridge calls as {ok, value} or {ok: false, error}.
BRIDGE_HELPERS = """
  window.T = async function (fn) {
    try { return {ok: true, value: await fn()}; } catch (e) { return {ok: false, error: String(e)}; }
  };
  window.B = window.__BRIDGE__;
  window.got = [];
"""


@pytest.fixture
def box(start_page, x_session):
    app, page = start_page("page.html")
    b = Box(app, x_session, page)
    b.run(BRIDGE_HELPERS)
    return b


# ---------------------------------------------------------------- the table

PNG_B64 = base64.b64encode(png(3, 2, (10, 20, 30, 255))).decode()

# (name, script returning a value, expected value or a check of it)
CASES = [
    ("image new, size, rgba",
     "const i = await B.image.Image.new([1,2,3,4, 5,6,7,8], 2, 1);"
     "return [await i.size(), Array.from(await i.rgba())];",
     [{"width": 2, "height": 1}, [1, 2, 3, 4, 5, 6, 7, 8]]),
    ("image from_bytes decodes a PNG",
     f"const b = Uint8Array.from(atob('{PNG_B64}'), c => c.charCodeAt(0));"
     "const i = await B.image.Image.fromBytes(b); const px = await i.rgba();"
     "return [await i.size(), Array.from(px.slice(0, 4))];",
     [{"width": 3, "height": 2}, [10, 20, 30, 255]]),
    ("image from_bytes refuses what is not an image",
     "return await T(() => B.image.Image.fromBytes(new Uint8Array([1, 2, 3])));",
     lambda r: not r["ok"] and "not a PNG" in r["error"]),
    ("image new refuses a byte count that does not match",
     "return await T(() => B.image.Image.new([1, 2, 3], 1, 1));",
     lambda r: not r["ok"] and "width * height * 4" in r["error"]),
    ("image new refuses a size beyond the bounds",
     "return await T(() => B.image.Image.new([], 100000, 100000));",
     lambda r: not r["ok"] and "larger than" in r["error"]),
    ("image from_path refuses a file outside the app's folders",
     "return await T(() => B.image.Image.fromPath('/etc/passwd'));",
     lambda r: not r["ok"] and "outside the application's own folders" in r["error"]),
    ("resources close; an unknown or closed id is an error",
     "const i = await B.image.Image.new([0,0,0,0], 1, 1);"
     "const first = await T(() => i.close()); const again = await T(() => i.close());"
     "const size = await T(() => i.size());"
     "return [first, again.ok, again.error.includes(String(i.rid)), size.ok,"
     " (await T(() => new B.core.Resource(987654).close())).ok];",
     [{"ok": True, "value": None}, False, True, False, False]),
    ("menu new with nested items; items, get, text, kinds",
     "const m = await B.menu.Menu.new({items: [{id: 'a', text: 'Alpha'},"
     " {id: 'c', text: 'Check', checked: true}, {item: 'Separator'},"
     " {id: 's', text: 'Sub', items: [{id: 's1', text: 'Inner'}]}]});"
     "const items = await m.items(); const c = await m.get('c');"
     "return [items.map(i => [i.id, i.kind]), await c.text(), await c.isChecked(),"
     " await (await m.get('s')).items().then(l => l.map(i => i.id)), await m.get('nothing')];",
     lambda r: [k for _, k in r[0]] == ["MenuItem", "Check", "Predefined", "Submenu"]
     and [i for i, _ in r[0]][:2] == ["a", "c"] and r[0][2][0] and r[1:] == ["Check", True, ["s1"], None]),
    ("menu item state: text, enabled, checked, accelerator, icon",
     "const i = await B.menu.MenuItem.new({text: 'One', accelerator: 'CmdOrCtrl+Shift+Q'});"
     "await i.setText('Two'); await i.setEnabled(false);"
     "const c = await B.menu.CheckMenuItem.new({text: 'C'}); await c.setChecked(true);"
     "const ic = await B.menu.IconMenuItem.new({text: 'I', icon: 'document-open'});"
     "const img = await B.image.Image.new([9,9,9,255], 1, 1); await ic.setIcon(img);"
     "const bad = await T(() => i.setAccelerator('Hyper+Nope+Q'));"
     "return [await i.text(), await i.isEnabled(), await c.isChecked(), bad.ok,"
     " (await T(() => ic.setIcon('../../etc/passwd'))).ok];",
     ["Two", False, True, False, False]),
    ("menu append, prepend, insert, remove, remove_at",
     "const m = await B.menu.Menu.new(); const a = await B.menu.MenuItem.new({id: 'a', text: 'A'});"
     "await m.append([a, {id: 'b', text: 'B'}]); await m.prepend({id: 'z', text: 'Z'});"
     "await m.insert({id: 'm', text: 'M'}, 2); const order1 = (await m.items()).map(i => i.id);"
     "await m.remove(a); const removed = await m.removeAt(0);"
     "return [order1, removed.id, (await m.items()).map(i => i.id), await m.removeAt(99)];",
     [["z", "a", "m", "b"], "z", ["m", "b"], None]),
    ("a submenu cannot be put inside itself",
     "const s = await B.menu.Submenu.new({text: 'S'}); const t = await B.menu.Submenu.new({text: 'T', items: [s]});"
     "return [(await T(() => s.append(t))).ok, (await T(() => s.append(s))).ok];",
     [False, False]),
    ("menu create_default",
     "const m = await B.menu.Menu.default(); return (await m.items()).map(i => [i.kind, i.id !== '']);",
     [["Submenu", True]] * 4),
    ("macOS-only menu commands answer an error",
     "const s = await B.menu.Submenu.new({text: 'S'});"
     "return [await T(() => s.setAsWindowsMenuForNSApp()), await T(() => s.setAsHelpMenuForNSApp())];",
     lambda r: all(not x["ok"] and "macOS" in x["error"] for x in r)),
    ("a wrong kind or another kind's command is an error",
     "const i = await B.menu.MenuItem.new({text: 'x'});"
     "return [(await T(() => B.core.invoke('plugin:menu|is_checked', {rid: i.rid, kind: 'MenuItem'}))).ok,"
     " (await T(() => B.core.invoke('plugin:menu|text', {rid: i.rid, kind: 'Check'}))).ok,"
     " (await T(() => B.core.invoke('plugin:menu|new', {kind: 'Bogus'}))).ok];",
     [False, False, False]),
    ("tray new, get_by_id, accepted no-ops, remove_by_id",
     "const t = await B.tray.TrayIcon.new({id: 'page-tray', tooltip: 'tip'});"
     "const found = await B.tray.TrayIcon.getById('page-tray');"
     "const noops = [await T(() => t.setTitle('t')), await T(() => t.setIconAsTemplate(true)),"
     " await T(() => t.setTempDirPath('/tmp')), await T(() => t.setTooltip('other')),"
     " await T(() => t.setShowMenuOnLeftClick(false))].every(r => r.ok);"
     "const dup = await T(() => B.tray.TrayIcon.new({id: 'page-tray'}));"
     "await B.tray.TrayIcon.removeById('page-tray');"
     "return [t.id, found.rid === t.rid, noops, dup.ok, await B.tray.TrayIcon.getById('page-tray'),"
     " (await T(() => B.tray.TrayIcon.removeById('page-tray'))).ok];",
     ["page-tray", True, True, False, None, False]),
    ("a page holds a bounded number of tray icons",
     "const made = []; let error = null;"
     "for (let i = 0; i < 12 && !error; i++) { const r = await T(() => B.tray.TrayIcon.new({})); "
     " if (r.ok) made.push(r.value); else error = r.error; }"
     "for (const t of made) await t.close(); return [made.length, error];",
     lambda r: r[0] == 8 and "at most 8" in r[1]),
]


def test_every_resource_command_answers_through_the_bridge(box):
    failures = []
    for name, code, expected in CASES:
        value = box.run(code)
        ok = expected(value) if callable(expected) else value == expected
        if not ok:
            failures.append(f"{name}: got {json.dumps(value, ensure_ascii=False)}")
    assert not failures, "\n".join(failures)
    assert box.app.running(), box.app.stderr()


def test_image_from_path_reads_inside_the_apps_data_folder(box):
    folder = box.app.workdir / "data" / IDENTIFIER
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "icon.png").write_bytes(png(5, 4, (1, 2, 3, 4)))
    (box.app.workdir / "outside.png").write_bytes(png(5, 4, (1, 2, 3, 4)))
    (folder / "escape.png").symlink_to(box.app.workdir / "outside.png")
    inside = json.dumps(str(folder / "icon.png"))
    assert box.run(f"return await (await B.image.Image.fromPath({inside})).size();") == {"width": 5, "height": 4}
    for path in (folder / "escape.png", folder / ".." / ".." / "outside.png"):
        r = box.run(f"return await T(() => B.image.Image.fromPath({json.dumps(str(path))}));")
        assert not r["ok"] and "outside the application's own folders" in r["error"], r


# ---------------------------------------------------------------- trays


def test_a_page_tray_icon_shows_reports_clicks_and_its_menu_and_goes_with_the_page(box):
    assert len(box.app_tray()) == 1
    box.run("""
      const img = await B.image.Image.new(new Array(16 * 16 * 4).fill(200), 16, 16);
      const m = await B.menu.Menu.new({items: [{id: 'hello', text: 'Hello', action: id => got.push(['item', id])}]});
      window.pageTray = await B.tray.TrayIcon.new({id: 'mine', icon: img, menu: m, tooltip: 'mine',
                                                    menuOnLeftClick: false,
                                                    action: e => got.push(['tray', e.type, e.button, e.buttonState, e.id])});
    """)
    icon = harness.wait_for(lambda: (box.page_trays() or [None])[0], 30, what="the page's tray icon")
    # A left click: press and release reach the page; no menu opens.
    box.click(icon, 1)
    events = harness.wait_for(lambda: (lambda g: g if len(g) >= 2 else None)(box.run("return got;")), 20,
                              what="the click events")
    assert events[:2] == [["tray", "Click", "Left", "Down", "mine"], ["tray", "Click", "Left", "Up", "mine"]]

    # A right click opens the page's menu; choosing its item reaches the item's action.
    box.click(icon, 3)
    harness.wait_for(lambda: len(box.x.search(["--all", "--onlyvisible", "--pid", str(box.app.pid),
                                                "--class", "^quibex_web_app$"])) >= 1, 10, what="the menu")
    box.x.key("Down")
    box.x.key("Return")
    harness.wait_for(lambda: ["item", "hello"] in box.run("return got;"), 20, what="the menu item's action")

    # Hidden and shown again; the application's own icon stays throughout.
    box.run("await pageTray.setVisible(false);")
    harness.wait_for(lambda: not box.page_trays(), 20, what="the page's icon to go")
    box.run("await pageTray.setVisible(true);")
    harness.wait_for(lambda: box.page_trays(), 20, what="the page's icon to come back")
    assert len(box.app_tray()) == 1

    # A new document: the page that made the icon is gone, and so is the icon.
    box.run("setTimeout(() => location.reload(), 50);")
    harness.wait_for(lambda: not box.page_trays(), 30, what="the page's icon to go with its page")
    assert len(box.app_tray()) == 1
    assert box.app.running(), box.app.stderr()


def test_a_closed_tray_resource_removes_its_icon(box):
    box.run("window.t1 = await B.tray.TrayIcon.new({id: 'one'});")
    harness.wait_for(lambda: box.page_trays(), 30, what="the page's tray icon")
    box.run("await t1.close();")
    harness.wait_for(lambda: not box.page_trays(), 20, what="the icon to go")
    assert box.run("return await T(() => t1.setTooltip('x'));")["ok"] is False


# ---------------------------------------------------------------- menus in the window


def test_a_popup_menu_at_a_position_delivers_its_item_to_the_page(box):
    box.run("""
      window.pm = await B.menu.Menu.new({items: [
        {id: 'first', text: 'First', action: id => got.push(['popup', id])},
        {id: 'second', text: 'Second', action: id => got.push(['popup', id])}]});
      await pm.popup(new B.dpi.LogicalPosition(40, 40));
    """)
    def popup_menus() -> list[str]:
        docked = set(box.page_trays()) | set(box.app_tray())
        return [w for w in box.app.windows() if w not in docked
                and (g := box.x.geometry_if_there(w)) and g["height"] < 200 and g["width"] > 20]
    menus = harness.wait_for(popup_menus, 10, what="the popup menu")
    main = box.x.geometry(box.main)
    menu = box.x.geometry(menus[0])
    # Opened where the page asked, inside its window.
    assert abs(menu["x"] - (main["x"] + 40)) <= 4 and abs(menu["y"] - (main["y"] + 40)) <= 4, (menu, main)
    box.x.key("Down")
    box.x.key("Down")
    box.x.key("Return")
    harness.wait_for(lambda: ["popup", "second"] in box.run("return got;"), 20, what="the item's action")


def test_a_menu_that_shares_items_many_times_over_stays_bounded(box):
    # 400 references at each of four levels: 400^4 items if every path were
    # shown. The host checks, shows and hands the menu to a tray in bounded time.
    took = box.run("""
      const leaf = await B.menu.MenuItem.new({text: 'leaf'});
      let level = await B.menu.Submenu.new({text: 'L0', items: new Array(400).fill(leaf)});
      for (let i = 1; i < 4; i++) level = await B.menu.Submenu.new({text: 'L' + i, items: new Array(400).fill(level)});
      const top = await B.menu.Menu.new({items: [level]});
      const t0 = performance.now();
      const loop = await T(() => level.append(top));
      const self = await T(() => level.append(level));
      await top.popup(new B.dpi.LogicalPosition(20, 20));
      window.bigTray = await B.tray.TrayIcon.new({menu: top});
      return [loop.ok, self.ok, performance.now() - t0];
    """, timeout=60)
    assert took[:2] == [False, False]
    assert took[2] < 10000, took
    box.x.key("Escape")
    assert box.run("return (await B.image.Image.new([1,1,1,1], 1, 1)).rid > 0;") is True
    assert box.app.running(), box.app.stderr()


def test_a_window_menu_bar_sits_above_the_page_and_goes_with_it(box):
    before = box.run("return window.innerHeight;")
    previous = box.run("""
      window.bar = await B.menu.Menu.new({items: [{id: 'game', text: 'Game', items: [{id: 'n', text: 'New'}]}]});
      const p = await bar.setAsWindowMenu();
      return p;
    """)
    assert previous is None
    harness.wait_for(lambda: box.run("return window.innerHeight;") < before, 10, what="the menu bar to take room")
    # Replacing it answers the one it replaced.
    again = box.run("const m2 = await B.menu.Menu.new({items: [{text: 'Other'}]});"
                    "const p = await m2.setAsWindowMenu(); return [p.id === bar.id, p.rid === bar.rid];")
    assert again == [True, True]
    other = box.run("return await T(() => bar.setAsWindowMenu({label: 'newwindow'}));")
    assert not other["ok"] and "own window" in other["error"]
    box.run("setTimeout(() => location.reload(), 50);")
    box.portal.reports.wait("ready:main", count=2, timeout=60)
    assert box.run("return window.innerHeight;") == before
    assert box.app.running(), box.app.stderr()


# ---------------------------------------------------------------- the updater


def test_updater_commands_are_refused_to_a_remote_page(box):
    r = box.run("return await T(() => B.updater.check());")
    assert r == {"ok": False, "error": "Command plugin:updater|check not allowed by ACL"}


# ---------------------------------------------------------------- the updater from a local page in "main"
#
# The permission table admits the updater's commands only from local pages in
# window "main". The host probe opens an embedded page there and runs script
# in it ("drive"), with the updater service and the test build's settings: the
# update server on localhost:18932 (the test build's fixed endpoint), trusted
# through the test authority, and the test key.

sys.path.insert(0, str(Path(__file__).resolve().parent / "updater"))

from update_server import UpdateServer  # noqa: E402
from test_updater import MANIFEST, Package, serve_manifest, updater_env, UPDATE_PORT  # noqa: E402

PROBE = "gamebox_host_probe"


@pytest.fixture
def local_main(run_app, portal, x_session, monkeypatch, tmp_path):
    """(app, Box-like runner, update server, package, temporary folder)."""
    temp = updater_env(x_session, monkeypatch, tmp_path)
    server = UpdateServer(UPDATE_PORT).start()
    package = Package(tmp_path / "package")
    app = run_app(PROBE, "local:index.html", portal.url("report"), "drive")
    runner = harness.Page(portal, "main")
    ready = runner.wait_ready(timeout=60)
    assert ready["href"].startswith("gamebox://localhost/"), ready
    runner.run(BRIDGE_HELPERS)
    yield app, runner, server, package, temp
    server.stop()


def test_a_local_page_in_main_checks_downloads_and_installs_a_verified_update(local_main):
    app, page, server, package, temp = local_main
    serve_manifest(server, package, "1.0.7")
    update = page.run("""
      window.u = await B.updater.check({headers: {"X-Page": "1"}});
      return {rid: typeof u.rid, version: u.version, current: u.currentVersion};
    """)
    assert update == {"rid": "number", "version": "1.0.7", "current": "1.0.6"}
    assert server.requests[-1][1].get("x-page") == "1"
    early = page.run("return await T(() => u.install());")
    assert early == {"ok": False, "error": "Error: Update.install called before Update.download"}

    events = page.run("""
      const events = [];
      await u.download(e => events.push(e));
      return events;
    """)
    assert events[0] == {"event": "Started", "data": {"contentLength": len(package.bytes)}}
    assert events[-1] == {"event": "Finished"}
    assert sum(e["data"]["chunkLength"] for e in events if e["event"] == "Progress") == len(package.bytes)
    # Downloaded and verified, nothing written yet.
    assert list(temp.iterdir()) == []
    # A page holds one downloaded package: a later download replaces it.
    replaced = page.run("""
      const get = () => B.core.invoke("plugin:updater|download", {rid: u.rid, onEvent: new B.core.Channel()});
      const first = await get();
      const second = await get();
      const old = await T(() => B.core.invoke("plugin:updater|install", {updateRid: u.rid, bytesRid: first}));
      return [first !== second, old.ok, old.error];
    """)
    assert replaced[:2] == [True, False] and "not a downloaded update of this page" in replaced[2], replaced
    assert list(temp.iterdir()) == []
    # The replacement closed what u.download() kept: download once more, then install.
    page.run_nowait("await u.download(); await u.install();")
    assert app.wait_exit(timeout=60) == 0, app.stderr()
    arguments = harness.wait_for(lambda: package.marker.exists() and package.marker.read_text(), 30,
                                 what="the installer's marker")
    assert arguments.split()[:4] == ["/P", "/R", "/UPDATE", "/ARGS"]


def test_a_local_page_gets_no_package_whose_signature_fails(local_main):
    app, page, server, package, temp = local_main
    serve_manifest(server, package, "1.0.7")
    server.routes["/pkg.exe"] = (200, "application/octet-stream", package.bytes + b"# changed\n")
    r = page.run("const u = await B.updater.check(); return await T(() => u.download());")
    assert r == {"ok": False, "error": "The signature verification failed"}
    r = page.run("const u = await B.updater.check(); return await T(() => u.downloadAndInstall());")
    assert r == {"ok": False, "error": "The signature verification failed"}
    assert list(temp.iterdir()) == []
    assert not package.marker.exists()
    assert app.running(), app.stderr()


def test_a_local_page_sees_no_update_and_bad_headers_are_refused(local_main):
    app, page, server, package, temp = local_main
    serve_manifest(server, package, "1.0.6")
    assert page.run("return await B.updater.check();") is None
    bad = page.run('return await T(() => B.updater.check({headers: [["X-A", "1\\r\\nX-Injected: 2"]]}));')
    assert not bad["ok"] and "not valid" in bad["error"], bad
    closed = page.run("""
      const r = await T(() => B.core.invoke("plugin:updater|download", {rid: 424242, onEvent: "__CHANNEL__:1"}));
      return r;
    """)
    assert not closed["ok"] and "not an update of this page" in closed["error"]
