"""Page-load events of navigations inside one window: the page itself moves
from an ordinary page to a client page and back, in window "main" and in a
window that a page opened. Each event must carry the address of the document
being loaded, so that the client-page scripts and titles follow the page."""

from __future__ import annotations

import json
import re
import urllib.parse

import pytest

import harness
from test_host import PROBE
from test_pages import (  # noqa: F401  (fixtures)
    TITLE,
    CREATE_AND_WAIT,
    Page,
    routes,
    start_box,
    window_titled,
)
from test_page_scripts import HINTS, window_open

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


def events_of(app, label: str) -> list[tuple[str, str]]:
    return re.findall(r"^page-load (started|finished) %s (\S*)$" % re.escape(label), app.stdout(), re.M)


def open_bridge_window(page: Page, label: str, url: str) -> dict:
    return page.run(CREATE_AND_WAIT + """
        return await outcome(new BW(%s, {url: %s, width: 640, height: 480}));
    """ % (json.dumps(label), json.dumps(url)))


@pytest.mark.parametrize("label", ["main", "other"])
def test_each_event_carries_the_address_of_the_document_being_loaded(run_app, portal, label):
    first = portal.url("page.html")
    client = portal.url("client.html?is_client=1&t=" + urllib.parse.quote("岚岫官网入口-天龙"))
    back = portal.url("page.html?t=back#part")  # a fragment stays part of the address
    app = run_app(PROBE, first)
    main = Page(portal, "main")
    main.wait_ready(timeout=60)
    page = main
    if label != "main":
        assert open_bridge_window(main, label, first) == {"created": True}
        page = Page(portal, label)
        page.wait_ready(timeout=60)

    page.navigate(client)
    assert page.wait_ready(count=2)["href"] == client
    page.navigate(back)
    assert page.wait_ready(count=3)["href"] == back
    app.wait_stdout(f"page-load finished {label} {back}")
    assert events_of(app, label) == [("started", first), ("finished", first),
                                     ("started", client), ("finished", client),
                                     ("started", back), ("finished", back)]


CLIENT_PAGES = [
    # the client page, what it reports, what the report must say, the title the window gets
    ("client.html?is_client=1&t=" + urllib.parse.quote("岚岫官网入口-天龙"), "client", ("rows", "0,*"),
     "天龙" + HINTS),
    ("client_iframe.html?is_client=1", "client_iframe", ("display", "none"), "天龙 - " + HINTS),
]


@pytest.mark.parametrize("label", ["main", "other"])
@pytest.mark.parametrize("client_page, key, fact, client_title", CLIENT_PAGES, ids=["frameset", "iframe"])
def test_a_window_that_navigates_to_a_client_page_and_back_follows_the_page(
        start_box, x_session, portal, label, client_page, key, fact, client_title):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    if label == "main":
        page, wid, ordinary_title = main, main_wid, TITLE
    else:
        url = portal.url("page.html?t=" + urllib.parse.quote("普通页面"))
        assert window_open(main, url, label)["created"] is True
        page = Page(portal, label)
        page.wait_ready(timeout=60)
        wid = window_titled(app, x_session, "普通页面", exclude=(main_wid,))
        ordinary_title = "普通页面"
        assert not x_session.wm_state(wid) & MAXIMIZED

    # Ordinary page -> client page: top frame hidden, hint title, maximized.
    client = portal.url(client_page)
    page.navigate(client)
    report = portal.reports.wait(key, timeout=60)[0]
    assert report["href"] == client
    assert report[fact[0]] == fact[1]
    harness.wait_for(lambda: x_session.title(wid) == client_title, 20, what="the client page's title")
    harness.wait_for(lambda: MAXIMIZED <= x_session.wm_state(wid), 20, what="the window maximized")

    # Client page -> ordinary page: the ordinary title again ("main" keeps the
    # product name whatever the page's own title).
    back = portal.url("page.html?t=" + urllib.parse.quote("普通页面"))
    page.navigate(back)
    assert page.wait_ready(count=3)["href"] == back
    harness.wait_for(lambda: x_session.title(wid) == ordinary_title, 20, what="the ordinary page's title")
    if label != "main":
        assert x_session.title(main_wid) == TITLE
