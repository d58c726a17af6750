"""The tray icon on desktops whose panels show StatusNotifierItems (KDE
Plasma, GNOME with the AppIndicator extension, ...): a watcher of our own on
a private session bus (sni_watcher.py) stands in for the panel. And a desktop
with no tray at all, where going "to the tray" minimises the windows."""

from __future__ import annotations

import json
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest
from gi.repository import Gio, GLib

import harness

TITLE = "岚岫游戏盒子"
PROGRAM = "quibex_web_app_test"
HERE = Path(__file__).resolve().parent
ICON_RGBA = HERE.parent.parent / "icons" / "icon32.rgba"
MENU = ["岚岫官网", "客服中心", "全屏模式", "静音模式", "刷新", "使用帮助", "版本 1.0.6(检查更新)", "退出"]
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


class Bus:
    """A private session bus (dbus-daemon) with a client connection."""

    def __init__(self, workdir: Path):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                      f"--address=unix:dir={workdir}"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        assert self.address, "dbus-daemon did not start"
        self.conn = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, service: str, path: str, interface: str, method: str, args: GLib.Variant | None = None):
        reply = self.conn.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 10000,
                                    None)
        return reply.unpack() if reply is not None else None

    def prop(self, service: str, path: str, interface: str, name: str):
        return self.call(service, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, name)))[0]

    def stop(self) -> None:
        self.conn.close_sync(None)
        harness.stop_process(self.proc)


class Watcher:
    """sni_watcher.py on a bus; what it reports, line by line."""

    def __init__(self, env: dict[str, str]):
        self.proc = subprocess.Popen([sys.executable, str(HERE / "sni_watcher.py")], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.events: list[dict] = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait("ready")

    def _read(self) -> None:
        for line in self.proc.stdout:
            with self.cond:
                self.events.append(json.loads(line))
                self.cond.notify_all()

    def wait(self, kind: str, predicate=lambda e: True, timeout: float = 60) -> dict:
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for event in self.events:
                    if event["event"] == kind and predicate(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no {kind} from the watcher (have {self.events})")
                self.cond.wait(left)

    def stop(self) -> None:
        harness.stop_process(self.proc)


@pytest.fixture
def bus(x_session, tmp_path, monkeypatch):
    """Programs started now use a private session bus."""
    b = Bus(tmp_path)
    monkeypatch.setitem(x_session.env, "DBUS_SESSION_BUS_ADDRESS", b.address)
    yield b
    b.stop()


@pytest.fixture
def watcher(bus, x_session):
    w = Watcher(x_session.base_env())
    yield w
    w.stop()


class Item:
    """The program's registered item, read through the bus."""

    def __init__(self, bus: Bus, registered: dict):
        self.bus = bus
        self.service = registered["service"]
        self.path = registered["path"]

    def prop(self, name: str):
        return self.bus.prop(self.service, self.path, ITEM, name)

    def call(self, method: str, *args):
        sig = "(" + "i" * len(args) + ")"
        return self.bus.call(self.service, self.path, ITEM, method, GLib.Variant(sig, args))

    def layout(self) -> tuple[int, tuple]:
        return self.bus.call(self.service, self.prop("Menu"), DBUSMENU, "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])))

    def entries(self) -> list[tuple[int, dict]]:
        _, (root, root_props, children) = self.layout()
        assert root == 0 and root_props.get("children-display") == "submenu"
        return [(child[0], child[1]) for child in children]

    def entry_id(self, label: str) -> int:
        return next(i for i, props in self.entries() if props["label"] == label)

    def event(self, entry: int, kind: str = "clicked") -> None:
        self.bus.call(self.service, self.prop("Menu"), DBUSMENU, "Event",
                      GLib.Variant("(isvu)", (entry, kind, GLib.Variant("i", 0), 0)))


def start(run_app, watcher, bus) -> tuple[harness.App, str, Item]:
    app = run_app(PROGRAM)
    main = app.wait_window(TITLE, timeout=60)
    registered = watcher.wait("registered")
    assert registered["sender"] == registered["service"]  # registered from the program's own connection
    return app, main, Item(bus, registered)


def x11_tray_icons(x: harness.XSession) -> list[str]:
    return x.shown_wider_than(x.search(["--class", "^tray$"]), 1)


def close_to_tray(x: harness.XSession, app: harness.App, main: str) -> None:
    """Asks main to close and answers the dialog with Enter (its first button)."""
    before = x.managed_windows(app.pid)
    x.x(["wmctrl", "-i", "-c", main])
    dialog = harness.wait_for(lambda: [w for w in x.managed_windows(app.pid) if w not in before], 30,
                              what="the close dialog")[0]
    x.x(["xdotool", "windowactivate", "--sync", dialog])
    x.key("Return")


def test_the_item_registers_with_its_id_tooltip_icon_and_menu(run_app, watcher, bus, x_session):
    app, _, item = start(run_app, watcher, bus)
    assert item.prop("Id") == "tray"
    assert item.prop("Category") == "ApplicationStatus"
    assert item.prop("Status") == "Active"
    assert item.prop("Title") == "岚岫游戏"
    assert item.prop("ToolTip")[2] == "岚岫游戏"
    assert item.prop("ItemIsMenu") is False
    # The default window icon, as ARGB32 in network byte order.
    rgba = ICON_RGBA.read_bytes()
    argb = bytes(b for i in range(0, len(rgba), 4) for b in (rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]))
    [(width, height, pixels)] = item.prop("IconPixmap")
    assert (width, height) == (32, 32)
    assert bytes(pixels) == argb

    entries = item.entries()
    assert [props["label"] for _, props in entries] == MENU
    assert len({entry for entry, _ in entries}) == 8
    checks = {props["label"]: props.get("toggle-state") for _, props in entries if "toggle-type" in props}
    assert checks == {"静音模式": 0}
    assert all(props["enabled"] and props["visible"] for _, props in entries)

    # The panel shows the item: no second icon in the X11 tray.
    time.sleep(1.0)
    assert x11_tray_icons(x_session) == []
    assert app.running()


def test_activate_brings_the_hidden_windows_back(run_app, watcher, bus, x_session):
    app, main, item = start(run_app, watcher, bus)
    close_to_tray(x_session, app, main)
    harness.wait_for(lambda: not x_session.is_viewable(main), 20, what="main hidden")
    time.sleep(0.5)
    assert app.running() and not x_session.is_viewable(main)
    # A middle click (SecondaryActivate) brings nothing back; the primary one does.
    item.call("SecondaryActivate", 0, 0)
    time.sleep(1.0)
    assert not x_session.is_viewable(main)
    item.call("Activate", 10, 10)
    harness.wait_for(lambda: x_session.is_viewable(main), 20, what="main shown again")


def test_menu_events_reach_the_program(run_app, watcher, bus):
    app, _, item = start(run_app, watcher, bus)
    mute = item.entry_id("静音模式")
    item.event(mute)
    # The panel hears that the check mark flipped.
    update = watcher.wait("signal", lambda e: e["member"] == "ItemsPropertiesUpdated")
    assert update["args"][0] == [[mute, {"toggle-state": 1}]]
    assert dict(item.entries())[mute]["toggle-state"] == 1
    item.event(mute, "hovered")  # not a click: nothing happens
    time.sleep(0.5)
    assert dict(item.entries())[mute]["toggle-state"] == 1
    item.event(item.entry_id("退出"))
    assert app.wait_exit(timeout=30) == 0


def test_an_unknown_menu_entry_is_refused(run_app, watcher, bus):
    app, _, item = start(run_app, watcher, bus)
    with pytest.raises(GLib.Error):
        item.event(999)
    assert app.running()


def test_without_the_watcher_the_icon_goes_back_to_the_x11_tray(run_app, watcher, bus, x_session):
    app, _, _ = start(run_app, watcher, bus)
    time.sleep(0.5)
    assert x11_tray_icons(x_session) == []
    watcher.stop()
    harness.wait_for(lambda: x11_tray_icons(x_session), 30, what="the icon in the X11 tray")
    # A panel that comes back gets the item again, and the X11 icon goes.
    again = Watcher(x_session.base_env())
    try:
        again.wait("registered")
        harness.wait_for(lambda: not x11_tray_icons(x_session), 30, what="the X11 icon gone")
    finally:
        again.stop()
    assert app.running()


# ---------------------------------------------------------------- a page's tray icon

# A menu of the driven page (portal/page.html): a plain item, a separator, a
# submenu holding a check item, a disabled item and a submenu of its own, then
# a last item. Each item's action records its id in the page.
PAGE_MENU = """
  window.got = [];
  const act = (id) => got.push(id);
  const m = window.pageMenu = await __BRIDGE__.menu.Menu.new({items: [
    {id: 'top', text: 'Top', action: act},
    {item: 'Separator'},
    {id: 'sub', text: 'Sub', items: [
      {id: 'check', text: 'Check', checked: true, action: act},
      {id: 'off', text: 'Off', enabled: false, action: act},
      {id: 'inner', text: 'Inner', items: [{id: 'deep', text: 'Deep_1', action: act}]}]},
    {id: 'last', text: 'Last', action: act}]});
  window.pageTray = await __BRIDGE__.tray.TrayIcon.new({id: 'page-menu', menu: m, tooltip: 'page'});
"""


def shape(node) -> list:
    """A layout node as [label (or "-" for a separator), its state, children]."""
    _, props, children = node
    if props.get("type") == "separator":
        return ["-"]
    state = ("" if props["enabled"] else "disabled") + (
        f"checked={props['toggle-state']}" if props.get("toggle-type") == "checkmark" else "")
    out = [props["label"], state]
    if children:
        assert props.get("children-display") == "submenu", props
        out.append([shape(child) for child in children])
    else:
        assert "children-display" not in props, props
    return out


def ids_by_label(node, out=None) -> dict[str, int]:
    out = {} if out is None else out
    entry, props, children = node
    if "label" in props:
        out[props["label"]] = entry
    for child in children:
        ids_by_label(child, out)
    return out


def page_tray_item(watcher, bus, known: set[str]) -> Item:
    registered = watcher.wait("registered", lambda e: e["path"] not in known)
    known.add(registered["path"])
    return Item(bus, registered)


def test_a_page_trays_nested_menu_keeps_its_submenus_and_a_nested_click_reaches_the_page(
        start_page, watcher, bus):
    app, page = start_page("page.html")
    own = watcher.wait("registered")
    known = {own["path"]}
    page.run(PAGE_MENU)
    item = page_tray_item(watcher, bus, known)
    # Page icons are published under ids of the program's own making.
    assert item.prop("Id").startswith("gamebox-page-tray-")
    assert item.prop("ToolTip")[2] == "page"

    _, root = item.layout()
    assert root[0] == 0 and root[1].get("children-display") == "submenu"
    assert [shape(child) for child in root[2]] == [
        ["Top", ""],
        ["-"],
        ["Sub", "", [["Check", "checked=1"], ["Off", "disabled"], ["Inner", "", [["Deep__1", ""]]]]],
        ["Last", ""],
    ]
    ids = ids_by_label(root)
    assert len(set(ids.values())) == len(ids) == 7
    # A submenu's own layout holds its children as well.
    _, inner = item.bus.call(item.service, item.prop("Menu"), DBUSMENU, "GetLayout",
                             GLib.Variant("(iias)", (ids["Inner"], -1, ["label"])))
    assert inner[0] == ids["Inner"] and [c[1]["label"] for c in inner[2]] == ["Deep__1"]

    # A click on an item two levels down reaches that item's action in the page.
    item.event(ids["Deep__1"])
    harness.wait_for(lambda: page.run("return got;") == ["deep"], 20, what="the nested item's action")
    # A disabled item and a submenu itself do nothing when clicked.
    item.event(ids["Off"])
    item.event(ids["Sub"])
    item.event(ids["Inner"])
    time.sleep(1.0)
    assert page.run("return got;") == ["deep"]

    # The nested check item: its action runs and its mark flips, as the panel
    # reads it from the menu the page's icon shows now.
    item.event(ids["Check"])
    harness.wait_for(lambda: page.run("return got;") == ["deep", "check"], 20, what="the check item's action")

    def check_state():
        for registered in [e for e in watcher.events if e["event"] == "registered"][::-1]:
            if registered["path"] == own["path"]:
                continue
            try:
                _, layout = Item(bus, registered).layout()
            except GLib.Error:
                continue  # an icon since replaced
            sub = next(c for c in layout[2] if c[1].get("label") == "Sub")
            return next(c for c in sub[2] if c[1].get("label") == "Check")[1]["toggle-state"]
        return None
    harness.wait_for(lambda: check_state() == 0, 20, what="the check mark cleared")
    # The page's own menu model says the same.
    assert page.run("const s = await pageMenu.get('sub');"
                    "return await (await s.items()).find((i) => i.id === 'check').isChecked();") is False
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- no tray at all


@pytest.fixture(scope="module")
def trayless_session(tmp_path_factory):
    """An X display with a window manager but no system tray, and a session
    bus with no StatusNotifierWatcher."""
    session = harness.XSession(tmp_path_factory.mktemp("notray"), tray=False).start()
    yield session
    session.stop()


def test_with_no_tray_host_to_the_tray_minimises_the_windows(trayless_session, portal, tmp_path):
    x = trayless_session
    portal.reports.clear()  # the portal serves every test of this worker: wait for this run's page
    app = harness.App(x, harness.program_path(PROGRAM), [], tmp_path / "run")
    try:
        main = app.wait_window(TITLE, timeout=60)
        portal.reports.wait("portal", timeout=60)
        close_to_tray(x, app, main)
        # Minimised, not hidden: the window manager keeps it (iconic), so the
        # task bar can bring it back.
        harness.wait_for(lambda: "Iconic" in x.x(["xprop", "-id", main, "WM_STATE"], check=False), 20,
                         what="main minimised")
        assert "_NET_WM_STATE_HIDDEN" in x.wm_state(main)
        assert app.running()
        x.x(["wmctrl", "-i", "-a", main])
        harness.wait_for(lambda: x.is_viewable(main), 20, what="main restored")
    finally:
        app.stop()
