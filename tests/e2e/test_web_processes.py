"""Which windows share a web process: a pop-up that a page opens with its own
window as the parent runs in its parent's web process; a window without a
parent (the portal's game and link windows) gets one of its own, and when
that process dies the portal's window runs on."""

from __future__ import annotations

import json
import os
import signal

import harness
from harness import web_processes
from test_pages import (  # noqa: F401  (fixtures)
    TITLE,
    CREATE_AND_WAIT,
    Page,
    routes,
    start_box,
    window_titled,
)


def create(main: Page, label: str, options: dict) -> dict:
    return main.run(CREATE_AND_WAIT + """
        const w = new BW(%s, %s);
        return await outcome(w);
    """ % (json.dumps(label), json.dumps(options)))


def test_a_pop_up_shares_its_parents_web_process_and_a_game_window_does_not(start_box, portal, x_session):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    first = harness.wait_for(lambda: web_processes(app), 30, what="the main window's web process")
    assert len(first) == 1

    # A pop-up of main: the same web process, and still a window of its own
    # to the host (its commands are its own: its title, not main's).
    assert create(main, "pop", {"url": portal.url("page.html"), "parent": "main", "title": "Pop"}) == {
        "created": True}
    pop = Page(portal, "pop")
    pop.wait_ready()
    assert pop.run("return __BRIDGE__.window.getCurrentWindow().label;") == "pop"
    pop.run('await __BRIDGE__.window.getCurrentWindow().setTitle("弹出窗口");')
    window_titled(app, x_session, "弹出窗口", exclude=(main_wid,))
    assert x_session.title(main_wid) == TITLE
    assert web_processes(app) == first

    # A window without a parent: a web process of its own.
    assert create(main, "game", {"url": portal.url("page.html"), "title": "Game"}) == {"created": True}
    game = Page(portal, "game")
    game.wait_ready()
    assert game.run("return __BRIDGE__.window.getCurrentWindow().label;") == "game"
    both = web_processes(app)
    assert len(both) == 2 and first < both

    # The game's process dies: the portal and its pop-up run on.
    (game_process,) = both - first
    os.kill(game_process, signal.SIGKILL)
    harness.wait_for(lambda: game_process not in web_processes(app), 20, what="the game's web process gone")
    assert main.run("return 6 * 7;") == 42
    assert pop.run("return location.pathname;") == "/page.html"
    assert app.running()
