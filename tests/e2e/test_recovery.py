"""Reloading pages in the real program under Xvfb: the reload keys of every
webview, and windows whose web process ends (killed here, as a crash or the
out-of-memory killer would) coming back with their page.

Pages are counted at the portal: every load of the driven test page reports
"ready:<window label>" (portal/driver.js), and the portal records the cache
headers of each request for the main window's page."""

from __future__ import annotations

import os
import signal
import time
import urllib.parse
from pathlib import Path

import pytest

import harness
from harness import web_processes
from test_desktop import Box, find_all, settle, start_box  # noqa: F401  (fixtures)

STOPPED_BUTTON = "重新加载"
STOPPED_TITLE = "页面已停止运行"


@pytest.fixture
def requests_seen(start_box, portal, monkeypatch):
    """Records, for every request of /pc.php, its Cache-Control and Pragma
    request headers under "request:/pc.php"."""
    for server in portal.servers:
        base = server.RequestHandlerClass

        class Recording(base):  # type: ignore[misc, valid-type]
            def do_GET(self):
                if urllib.parse.urlparse(self.path).path == "/pc.php":
                    self.reports.add("request:/pc.php", {"cache-control": self.headers.get("Cache-Control"),
                                                         "pragma": self.headers.get("Pragma")})
                super().do_GET()

        monkeypatch.setattr(server, "RequestHandlerClass", Recording)
    return lambda: portal.reports.get("request:/pc.php")


def focus_page(box: Box, wid: str) -> None:
    """Activates the window: its webview has the keyboard focus, as when the
    player brings the window to the front."""
    box.x.x(["xdotool", "windowactivate", "--sync", wid])


def loads(portal, label: str) -> list:
    return portal.reports.get("ready:" + label)


# ---------------------------------------------------------------- web processes


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return state[state.rfind(")") + 2] != "Z"


def kill(pid: int) -> None:
    os.kill(pid, signal.SIGKILL)
    harness.wait_for(lambda: not alive(pid), 10, what=f"process {pid} to end")


def open_popup(box: Box, portal) -> tuple[str, set[int]]:
    """Opens the driven page in window "popup1"; its X window and the web
    processes that came with it (none when it shares the opener's process)."""
    before_windows = box.managed_windows()
    before = web_processes(box.app)
    box.run('window.open(location.origin + "/page.html?t=popup", "popup1", "width=500,height=400"); return true;')
    wid = box.wait_new_window(before_windows)
    portal.reports.wait("ready:popup1", timeout=30)
    return wid, web_processes(box.app) - before


def open_game(box: Box, portal) -> tuple[str, set[int]]:
    """Opens the driven page in window "game1", a window without a parent as
    the portal opens its games; its X window and the web processes that came
    with it."""
    before_windows = box.managed_windows()
    before = web_processes(box.app)
    box.run('new __BRIDGE__.bridgeWindow.BridgeWindow("game1", {url: location.origin + "/page.html?t=game", '
            'title: "Game", width: 640, height: 480}); return true;')
    wid = box.wait_new_window(before_windows)
    portal.reports.wait("ready:game1", timeout=30)
    return wid, web_processes(box.app) - before


def stopped_page_shown(box: Box) -> bool:
    """Whether a window shows the stopped page: its document, titled
    STOPPED_TITLE, with the button that reloads."""
    return any(any(b["name"] == STOPPED_BUTTON for b in find_all(doc["children"], "push button"))
               for doc in find_all(box.a11y(), "document web") if doc["name"] == STOPPED_TITLE)


def ask_again(box: Box, how: str, wid: str) -> None:
    """Asks for the page of window wid again as the player would: the stopped
    page's button, the tray's 刷新 (main's page) or a reload key."""
    if how == "button":
        box.press("push button", STOPPED_BUTTON)
    elif how == "tray":
        box.choose("刷新")
    else:
        focus_page(box, wid)
        box.x.key(how)


# ---------------------------------------------------------------- reload keys


@pytest.mark.parametrize("key,bypass", [("ctrl+r", False), ("F5", False), ("ctrl+shift+r", True),
                                        ("ctrl+F5", True)])
def test_a_reload_key_reloads_the_focused_page(start_box, requests_seen, portal, key, bypass):
    box = start_box()
    first = loads(portal, "main")[0]["href"]
    focus_page(box, box.main)
    box.x.key(key)
    second = portal.reports.wait("ready:main", count=2, timeout=30)[1]
    assert second["href"] == first
    seen = requests_seen()
    assert len(seen) == 2
    # Only a reload bypassing the cache asks every cache on the way not to answer.
    no_cache = seen[1]["pragma"] == "no-cache" and "no-cache" in (seen[1]["cache-control"] or "")
    assert no_cache == bypass
    settle()
    assert len(loads(portal, "main")) == 2
    assert box.app.running()


CANCEL_KEYS = """
window.seenKeys = [];
document.addEventListener("keydown", (e) => {
  if (["Control", "Shift", "Alt", "Meta"].includes(e.key)) return;
  window.seenKeys.push((e.ctrlKey ? "ctrl+" : "") + (e.shiftKey ? "shift+" : "") + e.key);
  e.preventDefault();
}, true);
return true;
"""


def test_a_page_that_cancels_the_key_keeps_it(start_box, portal):
    box = start_box()
    box.run(CANCEL_KEYS)
    focus_page(box, box.main)
    for key in ("ctrl+r", "F5", "ctrl+shift+r", "ctrl+F5"):
        box.x.key(key)
    harness.wait_for(lambda: len(box.run("return window.seenKeys;")) == 4, 10, what="the page to see four keys")
    settle()
    assert box.run("return window.seenKeys;") == ["ctrl+r", "F5", "ctrl+shift+R", "ctrl+F5"]
    assert len(loads(portal, "main")) == 1


@pytest.mark.parametrize("key", ["r", "shift+F5", "alt+F5", "ctrl+alt+r", "super+r"])
def test_other_keys_do_not_reload(start_box, portal, key):
    box = start_box()
    focus_page(box, box.main)
    box.x.key(key)
    settle(1.5)
    assert len(loads(portal, "main")) == 1
    assert box.app.running()


def test_a_pop_ups_reload_key_reloads_the_pop_up_only(start_box, portal):
    box = start_box()
    popup, _ = open_popup(box, portal)
    focus_page(box, popup)
    box.x.key("ctrl+r")
    again = portal.reports.wait("ready:popup1", count=2, timeout=30)[1]
    assert urllib.parse.urlparse(again["href"]).query == "t=popup"
    settle()
    assert len(loads(portal, "main")) == 1
    assert len(loads(portal, "popup1")) == 2


# ---------------------------------------------------------------- web processes that end


def test_main_comes_back_with_its_last_page_when_its_web_process_is_killed(start_box, portal):
    box = start_box()
    box.run('setTimeout(() => { location.href = "/page.html?t=second"; }, 50); return true;')
    second = portal.reports.wait("ready:main", count=2, timeout=30)[1]["href"]
    [process] = web_processes(box.app)
    kill(process)
    back = portal.reports.wait("ready:main", count=3, timeout=30)[2]
    assert back["href"] == second
    assert box.href() == second
    assert box.app.running()
    assert not stopped_page_shown(box)


def test_a_pop_up_comes_back_when_its_web_process_is_killed_and_main_runs_on(start_box, portal):
    box = start_box()
    [main_process] = web_processes(box.app)
    popup, own = open_popup(box, portal)
    shared = not own  # pop-ups may share their opener's web process
    [process] = own or {main_process}
    kill(process)
    back = portal.reports.wait("ready:popup1", count=2, timeout=30)[1]
    assert urllib.parse.urlparse(back["href"]).query == "t=popup"
    if shared:
        portal.reports.wait("ready:main", count=2, timeout=30)
    else:
        settle()
        assert len(loads(portal, "main")) == 1
        assert alive(main_process)
        assert box.href() == loads(portal, "main")[0]["href"]
    assert popup in box.managed_windows()
    assert box.app.running()


def kill_main_twice(box: Box, portal) -> str:
    """Kills the web process of "main" twice within a few seconds; the page
    that it showed."""
    href = loads(portal, "main")[0]["href"]
    [first] = web_processes(box.app)
    kill(first)
    portal.reports.wait("ready:main", count=2, timeout=30)
    [second] = web_processes(box.app)
    assert second != first
    kill(second)
    harness.wait_for(lambda: stopped_page_shown(box), 30, what="the stopped page")
    return href


@pytest.mark.parametrize("how", ["button", "tray", "ctrl+r", "F5"])
def test_a_page_that_stops_twice_shows_the_stopped_page_until_it_is_reloaded(start_box, portal, how):
    box = start_box()
    href = kill_main_twice(box, portal)
    settle(2)
    # No loop: the page is not loaded again by itself.
    assert len(loads(portal, "main")) == 2
    assert box.x.title(box.main) == "岚岫游戏盒子"
    assert box.app.running()

    ask_again(box, how, box.main)
    back = portal.reports.wait("ready:main", count=3, timeout=30)[2]
    assert back["href"] == href
    assert box.href() == href
    harness.wait_for(lambda: not stopped_page_shown(box), 20, what="the stopped page to go")
    assert box.app.running()


@pytest.mark.parametrize("how", ["button", "ctrl+r", "F5"])
def test_a_game_window_that_stops_twice_shows_the_stopped_page_and_main_runs_on(start_box, portal, how):
    box = start_box()
    [main_process] = web_processes(box.app)
    game, own = open_game(box, portal)
    # A window without a parent has a web process of its own.
    [first] = own
    kill(first)
    portal.reports.wait("ready:game1", count=2, timeout=30)
    [second] = web_processes(box.app) - {main_process}
    assert second != first
    kill(second)
    harness.wait_for(lambda: stopped_page_shown(box), 30, what="the stopped page")
    settle(2)
    # No loop: the game's page is not loaded again by itself.
    assert len(loads(portal, "game1")) == 2
    # Main keeps its page, its process and runs its scripts.
    assert alive(main_process)
    assert box.href() == loads(portal, "main")[0]["href"]
    assert len(loads(portal, "main")) == 1
    assert box.app.running()

    ask_again(box, how, game)
    back = portal.reports.wait("ready:game1", count=3, timeout=30)[2]
    assert urllib.parse.urlparse(back["href"]).query == "t=game"
    harness.wait_for(lambda: not stopped_page_shown(box), 20, what="the stopped page to go")
    assert game in box.managed_windows()
    assert len(loads(portal, "main")) == 1
    assert alive(main_process)
    assert box.app.running()


@pytest.mark.parametrize("how", ["tray", "ctrl+r"])
def test_a_stopped_page_whose_own_process_ends_leaves_the_window_without_a_process_until_asked(
        start_box, portal, how):
    box = start_box()
    href = kill_main_twice(box, portal)
    [stopped] = web_processes(box.app)
    kill(stopped)
    # No process is started again by itself.
    settle(3)
    assert web_processes(box.app) == set()
    assert len(loads(portal, "main")) == 2
    assert box.app.running()

    ask_again(box, how, box.main)
    back = portal.reports.wait("ready:main", count=3, timeout=30)[2]
    assert back["href"] == href
    assert box.href() == href
    assert len(web_processes(box.app)) == 1
