"""The game box on the desktop: global shortcuts, the close confirmation of
the main window, the tray icon and its menu, and a second launch, driven with
xdotool and read through X properties and the accessibility tree."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pytest

import harness

from harness import PROGRAM, TITLE
HERE = Path(__file__).resolve().parent
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"

# The tray menu, top to bottom.
MENU = ["岚岫官网", "客服中心", "全屏模式", "静音模式", "刷新", "使用帮助", "版本 1.0.6(检查更新)", "退出"]
MAKER_WEBSITE = "https://localhost:18933"


def settle(seconds: float = 1.0) -> None:
    """Gives an effect that must not happen the time to happen."""
    time.sleep(seconds)


class Box:
    """One run of the test build with its main window, tray icon and page."""

    def __init__(self, app: harness.App, x: harness.XSession, portal: harness.Portal):
        self.app = app
        self.x = x
        self.portal = portal
        self.main = app.wait_window(TITLE, timeout=60)
        self.tray = harness.wait_for(lambda: self._tray_icon(), 30, what="the tray icon")
        self.page = harness.Page(portal, "main")

    # ---- windows ----

    def _tray_icon(self) -> str | None:
        icons = self.x.shown_wider_than(self.x.search(["--class", "^tray$"]), 1)
        return icons[0] if icons else None

    def managed_windows(self) -> list[str]:
        """The program's windows that the window manager shows: top-level
        windows and dialogs, not the icon docked in the tray."""
        return self.x.managed_windows(self.app.pid)

    def fullscreen(self) -> bool:
        return FULLSCREEN in self.x.wm_state(self.main)

    def wait_fullscreen(self, on: bool, timeout: float = 10) -> None:
        harness.wait_for(lambda: self.fullscreen() == on, timeout, what=f"full screen {on}")

    def wait_new_window(self, before: list[str], timeout: float = 20) -> str:
        def find():
            fresh = [w for w in self.managed_windows() if w not in before]
            return fresh[0] if fresh else None
        return harness.wait_for(find, timeout, what="a new window")

    # ---- tray ----

    def click_tray(self, button: int = 1) -> None:
        g = self.x.geometry(self.tray)
        self.x.x(["xdotool", "mousemove", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] // 2),
                  "click", str(button)])

    def open_menu(self) -> list[dict]:
        """Clicks the icon and waits until its menu shows; the menu's items."""
        self.click_tray()
        return harness.wait_for(lambda: self.menu_items(showing=True), 20, what="the tray menu")

    def menu_items(self, showing: bool = False) -> list[dict]:
        for menu in find_all(self.a11y(), "menu"):
            if showing and "showing" not in menu["states"]:
                continue
            items = [c for c in menu["children"] if c["role"] in ("menu item", "check menu item")]
            if items:
                return items
        return []

    def choose(self, label: str) -> None:
        """Opens the menu and chooses an item by keyboard, in menu order."""
        items = self.open_menu()
        index = [i["name"] for i in items].index(label)
        for _ in range(index + 1):
            self.x.key("Down")
        self.x.key("Return")

    # ---- accessibility ----

    def a11y(self) -> list[dict]:
        out = self.x.x([sys.executable, str(HERE / "a11y_tree.py"), str(self.app.pid)], timeout=60)
        return json.loads(out)

    def press(self, role: str, name: str) -> None:
        out = self.x.x([sys.executable, str(HERE / "a11y_tree.py"), str(self.app.pid), "--press", role, name],
                       check=False, timeout=60)
        assert out.strip() == "pressed", out

    # ---- the page of "main" (portal/driver.js) ----

    def run(self, code: str, timeout: float = 30):
        return self.page.run(code, timeout)

    def href(self) -> str:
        return self.page.href()


def find_all(nodes: list[dict], role: str) -> list[dict]:
    out = []
    for node in nodes:
        if node["role"] == role:
            out.append(node)
        out += find_all(node["children"], role)
    return out


@pytest.fixture
def start_box(start_page, portal, x_session, monkeypatch):
    """start_box() runs the test build with a driven page (portal/page.html) as
    the main window's page and the accessibility bridge on; a Box."""
    monkeypatch.delitem(x_session.env, "NO_AT_BRIDGE", raising=False)

    def start(*args: str) -> Box:
        app, _ = start_page("page.html", *args)
        return Box(app, x_session, portal)

    return start


# ---------------------------------------------------------------- shortcuts


def test_f11_switches_main_into_and_out_of_full_screen_and_escape_leaves_it(start_box, x_session):
    box = start_box()
    assert not box.fullscreen()
    x_session.key("F11")
    box.wait_fullscreen(True)
    x_session.key("F11")
    box.wait_fullscreen(False)
    x_session.key("F11")
    box.wait_fullscreen(True)
    x_session.key("Escape")
    box.wait_fullscreen(False)
    # Escape outside full screen changes nothing.
    x_session.key("Escape")
    settle()
    assert not box.fullscreen()
    assert box.app.running()


def test_a_held_f11_switches_once(start_box, x_session):
    box = start_box()
    x_session.x(["xdotool", "keydown", "F11"])
    time.sleep(1.5)  # well past the auto-repeat delay: the server repeats the key
    x_session.x(["xdotool", "keyup", "F11"])
    settle()
    assert box.fullscreen()


def test_f11_acts_on_main_while_another_window_has_the_focus(start_box, x_session):
    box = start_box()
    before = box.managed_windows()
    box.run('window.open("/page.html?t=popup", "popup1", "width=400,height=300"); return true;')
    popup = box.wait_new_window(before)
    x_session.x(["xdotool", "windowactivate", "--sync", popup])
    x_session.key("F11")
    box.wait_fullscreen(True)
    assert FULLSCREEN not in x_session.wm_state(popup)


def test_alt_right_goes_back_one_page_and_alt_left_does_nothing(start_box, portal, x_session):
    box = start_box()
    first = box.href()
    assert urllib.parse.urlparse(first).path == "/pc.php"
    box.run('setTimeout(() => { location.href = "/page.html?t=second"; }, 50); return true;')
    second = portal.reports.wait("ready:main", count=2, timeout=30)[1]["href"]
    assert urllib.parse.urlparse(second).query == "t=second"

    x_session.key("alt+Left")
    settle(1.5)
    assert box.href() == second
    x_session.key("alt+Right")
    harness.wait_for(lambda: box.href() == first, 20, what="the first page again")
    # No earlier page: the page stays.
    x_session.key("alt+Right")
    settle(1.5)
    assert box.href() == first
    assert box.app.running()


@pytest.mark.parametrize("keysym,mask,name", [("F11", 0, "F11"), ("Escape", 0, "Escape"),
                                               ("Right", 8, "ArrowRight")])
def test_a_shortcut_that_another_program_holds_ends_start_up_with_101(run_app, x_session, keysym, mask, name):
    holder = subprocess.Popen([sys.executable, str(HERE / "grab_key.py"), keysym, str(mask)],
                              env=x_session.base_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              start_new_session=True)
    try:
        assert holder.stdout.readline().strip() == "grabbed"
        app = run_app(PROGRAM)
        assert app.wait_exit(timeout=60) == 101
        err = app.stderr()
        assert f"failed to register the shortcut {name}" in err, err
    finally:
        holder.stdin.close()
        harness.stop_process(holder)


# ---------------------------------------------------------------- close confirmation


def close_main(box: Box) -> str:
    """Clicks the close box of main (through the window manager); the dialog."""
    before = box.managed_windows()
    box.x.x(["wmctrl", "-i", "-c", box.main])
    dialog = box.wait_new_window(before)
    assert box.x.title(dialog) == TITLE
    return dialog


def alerts(box: Box) -> list[dict]:
    return [a for a in find_all(box.a11y(), "alert") if "showing" in a["states"]]


def test_the_close_box_asks_and_enter_hides_every_window(start_box, x_session):
    box = start_box()
    before = box.managed_windows()
    box.run('window.open("/page.html?t=popup", "popup1", "width=400,height=300"); return true;')
    popup = box.wait_new_window(before)

    close_main(box)
    dialog = harness.wait_for(lambda: alerts(box), 20, what="the close dialog")[0]
    labels = [n["name"] for n in find_all([dialog], "label") if n["name"]]
    buttons = find_all([dialog], "push button")
    assert labels == ["确认要关闭该应用吗?"]
    assert [b["name"] for b in buttons] == ["最小化到系统托盘", "关闭应用"]
    assert "is-default" in buttons[0]["states"]
    assert x_session.is_viewable(box.main)  # main stays until the dialog is answered

    x_session.key("Return")
    harness.wait_for(lambda: not box.managed_windows(), 20, what="every window hidden")
    settle()
    assert box.app.running()
    assert not x_session.is_viewable(popup)

    # Releasing the left button over the tray icon brings every window back.
    box.click_tray()
    harness.wait_for(lambda: x_session.is_viewable(box.main) and x_session.is_viewable(popup), 20,
                     what="the windows back")
    x_session.key("Escape")  # the menu that the press opened
    assert box.app.running()


# Escape cannot answer the dialog: it is one of the global shortcuts, which
# take the key from every window, the program's own included.
@pytest.mark.parametrize("answer", ["second button", "keyboard", "close box"])
def test_close_application_closes_the_pop_ups_and_exits_0(start_box, x_session, answer):
    box = start_box()
    before = box.managed_windows()
    box.run('window.open("/page.html?t=popup", "popup1", "width=400,height=300"); return true;')
    popup = box.wait_new_window(before)
    dialog = close_main(box)
    harness.wait_for(lambda: alerts(box), 20, what="the close dialog")
    if answer == "second button":
        box.press("push button", "关闭应用")
    elif answer == "keyboard":
        x_session.x(["xdotool", "windowactivate", "--sync", dialog])
        x_session.key("Tab")
        harness.wait_for(lambda: "focused" in next(b for b in find_all(alerts(box), "push button")
                                                   if b["name"] == "关闭应用")["states"], 10,
                         what="the second button focused")
        x_session.key("Return")
    else:
        x_session.x(["wmctrl", "-i", "-c", dialog])
    # The pop-up goes before the program ends (it is closed, not hidden).
    harness.wait_for(lambda: not box.app.running() or not x_session.is_viewable(popup), 30, what="the pop-up closed")
    assert box.app.wait_exit(timeout=30) == 0


def test_two_close_requests_give_two_dialogs(start_box, x_session):
    box = start_box()
    first = close_main(box)
    second = close_main(box)
    assert first != second
    harness.wait_for(lambda: len(alerts(box)) == 2, 20, what="two close dialogs")
    x_session.x(["xdotool", "windowactivate", "--sync", first])
    x_session.key("Return")  # the first: to the tray
    harness.wait_for(lambda: not x_session.is_viewable(box.main), 20, what="main hidden")
    assert box.app.running()
    x_session.x(["wmctrl", "-i", "-c", second])  # the second: end
    assert box.app.wait_exit(timeout=30) == 0


# ---------------------------------------------------------------- tray


def test_the_tray_menu_lists_its_items_in_order_with_mute_unchecked(start_box, x_session, tmp_path):
    box = start_box()
    items = box.open_menu()
    assert [i["name"] for i in items] == MENU
    roles = {i["name"]: i["role"] for i in items}
    assert roles["静音模式"] == "check menu item"
    assert all(r == "menu item" for n, r in roles.items() if n != "静音模式")
    assert "checked" not in {s for i in items for s in i["states"]}
    x_session.screenshot(tmp_path / "tray_menu.png")
    x_session.key("Escape")


def preload_spy(x_session, monkeypatch, variable: str, path: Path) -> None:
    """Programs started now load the test spy (tests/e2e/probe/gtk_spy.cpp),
    which writes what `variable` asks for to path."""
    monkeypatch.setitem(x_session.env, "LD_PRELOAD", str(harness.build_dir() / "tests" / "libgamebox_gtk_spy.so"))
    monkeypatch.setitem(x_session.env, variable, str(path))


def test_hovering_the_tray_icon_shows_a_tooltip(start_box, x_session, tmp_path, monkeypatch):
    # The tooltip's text is drawn, not exposed to accessibility: the spy
    # library records every text that the program lays out for drawing.
    spy = tmp_path / "texts.txt"
    preload_spy(x_session, monkeypatch, "GAMEBOX_TEXT_SPY", spy)
    box = start_box()
    g = x_session.geometry(box.tray)
    spy.write_text("")  # only what is drawn from the hover on
    x_session.x(["xdotool", "mousemove", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] // 2)])

    def tooltip():
        for wid in box.app.windows():
            kind = x_session.x(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], check=False)
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in kind:
                return wid
        return None

    wid = harness.wait_for(tooltip, 20, what="the tooltip")
    harness.wait_for(lambda: "岚岫游戏" in spy.read_text().splitlines(), 20, what="the tooltip's text drawn")
    # A picture of it, for a person to look at.
    shot = x_session.screenshot(tmp_path / "tooltip.png")
    tg = x_session.geometry(wid)
    x_session.x(["convert", str(shot), "-crop", f"{tg['width']}x{tg['height']}+{tg['x']}+{tg['y']}",
                 str(tmp_path / "tooltip_text.png")])
    assert tg["width"] > 20 and tg["height"] > 10


def test_mute_mutes_and_unmutes_main_and_flips_its_check_mark(start_box, x_session, monkeypatch, tmp_path):
    # The spy stands in front of WebKit's setter and reads the webview's own
    # muted state back after each call: "<asked> <now>" a line.
    spy = tmp_path / "muted.txt"
    preload_spy(x_session, monkeypatch, "GAMEBOX_MUTE_SPY", spy)
    box = start_box()

    def states() -> list[str]:
        return spy.read_text().splitlines() if spy.exists() else []

    box.choose("静音模式")
    harness.wait_for(lambda: len(states()) == 1, 20, what="main's webview muted")
    assert states() == ["1 1"]
    items = box.open_menu()
    assert "checked" in next(i for i in items if i["name"] == "静音模式")["states"]
    x_session.key("Escape")
    box.choose("静音模式")
    harness.wait_for(lambda: len(states()) == 2, 20, what="main's webview unmuted")
    assert states() == ["1 1", "0 0"]
    items = box.open_menu()
    assert "checked" not in next(i for i in items if i["name"] == "静音模式")["states"]
    x_session.key("Escape")
    assert box.app.running()


def test_refresh_reloads_main(start_box, portal):
    box = start_box()
    box.choose("刷新")
    loads = portal.reports.wait("ready:main", count=2, timeout=30)
    assert urllib.parse.urlparse(loads[1]["href"]).path == "/pc.php"
    assert box.app.running()


def test_full_screen_puts_main_in_full_screen(start_box, x_session):
    box = start_box()
    before = box.managed_windows()
    box.run('window.open("/page.html?t=popup", "popup1", "width=400,height=300"); return true;')
    popup = box.wait_new_window(before)
    box.choose("全屏模式")
    box.wait_fullscreen(True)
    settle()
    assert box.fullscreen()
    assert FULLSCREEN not in x_session.wm_state(popup)


def test_quit_ends_the_program_with_0_without_a_dialog(start_box):
    box = start_box()
    box.choose("退出")
    assert box.app.wait_exit(timeout=30) == 0


def test_help_shows_the_usage_dialog(start_box, x_session):
    box = start_box()
    before = box.managed_windows()
    box.choose("使用帮助")
    dialog = box.wait_new_window(before)
    assert x_session.title(dialog) == "使用帮助"
    alert = harness.wait_for(lambda: alerts(box), 20, what="the help dialog")[0]
    labels = [n["name"] for n in find_all([alert], "label") if n["name"]]
    assert labels == ["1.F11键进入全屏/Esc键取消全屏. \n 2.Alt + ← 返回上一页. \n 3.按Ctrl+R键刷新游戏."]
    assert len([b for b in find_all([alert], "push button")]) == 1
    x_session.key("Return")
    harness.wait_for(lambda: dialog not in box.managed_windows(), 20, what="the help dialog to close")
    assert box.app.running()


def install_recorder(workdir: Path) -> Path:
    """Makes a recorder the default web browser of the run whose folder is
    workdir (before it starts); returns the file that it writes."""
    return harness.install_recorder(workdir, ["x-scheme-handler/http", "x-scheme-handler/https"])


def test_the_maker_pages_open_in_the_default_browser(start_box, tmp_path):
    opened = install_recorder(tmp_path / "run0")  # the folder of the first run
    box = start_box()
    before = box.managed_windows()
    box.choose("岚岫官网")
    harness.wait_for(lambda: opened.exists() and len(opened.read_text().splitlines()) == 1, 20,
                     what="the web site opened")
    box.choose("客服中心")
    harness.wait_for(lambda: opened.exists() and len(opened.read_text().splitlines()) == 2, 20,
                     what="the service page opened")
    assert opened.read_text().splitlines() == [MAKER_WEBSITE + "/", MAKER_WEBSITE + "/service/"]
    settle()
    assert box.managed_windows() == before  # no window of the program
    assert box.app.running()


def remove_browsers(workdir: Path) -> None:
    """Leaves the run whose folder is workdir (before it starts) without any
    handler of web addresses: every association that the system's
    applications declare is removed."""
    types = ["x-scheme-handler/http", "x-scheme-handler/https"]
    handlers = set()
    for base in os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":"):
        apps = Path(base or "/usr/share") / "applications"
        for desktop in apps.rglob("*.desktop") if apps.is_dir() else []:
            text = desktop.read_text(errors="replace")
            if any(t in text for t in types):
                handlers.add(str(desktop.relative_to(apps)).replace("/", "-"))
    config = workdir / "config"
    config.mkdir(parents=True, exist_ok=True)
    listed = "".join(f"{t}={';'.join(sorted(handlers))};\n" for t in types) if handlers else ""
    (config / "mimeapps.list").write_text("[Removed Associations]\n" + listed)


def test_a_maker_page_without_a_web_browser_is_reported_once_and_the_program_runs_on(start_box, tmp_path):
    remove_browsers(tmp_path / "run0")
    box = start_box()

    def reported() -> list[str]:
        # (The start-up update check, with no update server here, writes its own line.)
        return [line for line in box.app.stderr().splitlines() if MAKER_WEBSITE in line]

    box.choose("岚岫官网")
    harness.wait_for(lambda: len(reported()) == 1, 20, what="the web site's failure")
    box.choose("客服中心")
    harness.wait_for(lambda: len(reported()) == 2, 20, what="the service page's failure")
    settle()
    assert box.app.running()
    lines = reported()
    assert len(lines) == 2, lines
    for line, page in zip(lines, [MAKER_WEBSITE + "/", MAKER_WEBSITE + "/service/"]):
        assert line.startswith(f"failed to open {page}: "), line
        assert line.count("failed to open") == 1, line
    # The program still answers: the page in main still runs script.
    assert box.run("return 6 * 7;") == 42


def test_a_right_click_shows_no_hidden_window(start_box, x_session):
    box = start_box()
    close_main(box)
    harness.wait_for(lambda: alerts(box), 20, what="the close dialog")
    x_session.key("Return")
    harness.wait_for(lambda: not box.managed_windows(), 20, what="every window hidden")
    box.click_tray(3)
    harness.wait_for(lambda: box.menu_items(showing=True), 20, what="the menu of the right click")
    settle()
    assert not x_session.is_viewable(box.main)
    x_session.key("Escape")


# ---------------------------------------------------------------- second launch


def hide_main_to_the_tray(box: Box) -> None:
    close_main(box)
    harness.wait_for(lambda: alerts(box), 20, what="the close dialog")
    box.x.key("Return")
    harness.wait_for(lambda: not box.x.is_viewable(box.main), 20, what="main hidden")


def second_copy(box: Box, args: list[str], unset: tuple[str, ...] = ()) -> subprocess.Popen:
    """Starts a second copy of the program in the same session as box (the
    same runtime folder), without the environment variables `unset`."""
    env = box.x.base_env()
    env.update({"HOME": str(box.app.workdir / "home"), "XDG_RUNTIME_DIR": str(box.app.workdir / "runtime")})
    for name in unset:
        env.pop(name, None)
    return subprocess.Popen([str(harness.program_path(PROGRAM))] + args, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True,
                            cwd=str(box.app.workdir))


def test_a_second_launch_ends_with_0_and_brings_main_back(start_box, x_session):
    box = start_box()
    hide_main_to_the_tray(box)
    second = second_copy(box, ["--from-test", "a|b"])
    try:
        assert second.wait(timeout=60) == 0
        assert second.stderr.read() == b""
        assert x_session.search(["--all", "--onlyvisible", "--pid", str(second.pid), "--name", ""]) == []
    finally:
        harness.stop_process(second)
    harness.wait_for(lambda: x_session.is_viewable(box.main), 20, what="main shown again")
    assert box.app.running()


# A second copy that cannot open the display still hands its launch over (the
# guard is the first thing that runs); one whose command line is longer than
# the message limit still brings main back, without its arguments.
SECOND_LAUNCHES = {
    "without a display": ([], ["DISPLAY"]),
    "with a command line over the limit": (["x" * 100000] * 12, []),
}


@pytest.mark.parametrize("case", list(SECOND_LAUNCHES))
def test_a_second_launch_brings_main_back(start_box, x_session, case):
    args, unset = SECOND_LAUNCHES[case]
    box = start_box()
    hide_main_to_the_tray(box)
    second = second_copy(box, args, tuple(unset))
    try:
        assert second.wait(timeout=60) == 0
        assert second.stderr.read() == b""
    finally:
        harness.stop_process(second)
    harness.wait_for(lambda: x_session.is_viewable(box.main), 20, what="main shown again")
    assert box.app.running()
