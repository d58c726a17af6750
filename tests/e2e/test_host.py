"""The GTK host itself, through the host probe program: page-load events and
their timing, the local-pages origin and page attribution."""

from __future__ import annotations

import re
import socket
import time

import pytest

PROBE = "gamebox_host_probe"


def page_loads(app) -> list[tuple[str, str, str]]:
    return re.findall(r"^page-load (started|finished) (\S+) (\S*)$", app.stdout(), re.M)


def test_script_evaluated_at_load_started_runs_before_dom_content_loaded(run_app, portal):
    last = 7
    run_app(PROBE, portal.url(f"order.html?n=0&last={last}"))
    reports = portal.reports.wait("order", count=last + 1, timeout=90)
    assert len(reports) == last + 1
    hosts = set()
    for r in reports:
        hosts.add(r["href"].split("/")[2])
        assert r["seenAtFirstScript"], r
        assert r["seenAtDomContentLoaded"], r
        assert r["hookListenerRanFirst"], r
        assert r["readyStateAtStart"] == "loading", r
        assert r["markerHref"] == r["href"], r
    assert hosts == {f"localhost:{portal.port}", f"127.0.0.1:{portal.port}"}


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_page_load_events_pair_up_and_follow_a_failed_load(run_app, portal):
    unreachable = f"http://127.0.0.1:{closed_port()}/unreachable"
    app = run_app(PROBE, unreachable)
    app.wait_stdout(f"page-load finished main {unreachable}", timeout=60)
    # The error page that WebKit shows raises no events of its own.
    time.sleep(1.0)
    assert page_loads(app) == [("finished", "main", unreachable)]
    assert app.running()
    app2 = run_app(PROBE, portal.url("order.html"))
    portal.reports.wait("order", timeout=60)
    app2.wait_stdout("page-load finished main " + portal.url("order.html"), timeout=30)
    assert page_loads(app2)[:2] == [("started", "main", portal.url("order.html")),
                                    ("finished", "main", portal.url("order.html"))]


LOCAL_PAGES = [
    # what the window opens, the address the page has, its title
    ("local:index.html", "gamebox://localhost/index.html", "岚岫游戏盒子"),
    ("local:missing", "gamebox://localhost/missing", "岚岫游戏盒子"),
    ("local:dialog.html", "gamebox://localhost/dialog.html", "暗黑模式确认框"),
]


@pytest.mark.parametrize("target,href,title", LOCAL_PAGES, ids=[t for t, _, _ in LOCAL_PAGES])
def test_local_pages_are_served_and_attributed_as_local(run_app, portal, target, href, title):
    app = run_app(PROBE, target, portal.url("report"))
    app.wait_stdout(f"page-load finished main {href}", timeout=60)
    facts = probe_page(app, portal)
    assert facts["href"] == href
    assert facts["title"] == title
    # Admitted for local pages in "main"; the probe has no updater service.
    assert facts["updater_check"] == {"ok": False, "error": "Command plugin:updater|check not found"}
    assert facts["windows"] == {"ok": True, "value": ["main"]}


def test_remote_pages_are_attributed_by_their_address(run_app, portal):
    app = run_app(PROBE, portal.url("order.html"), portal.url("report"))
    app.wait_stdout("page-load finished main " + portal.url("order.html"), timeout=60)
    facts = probe_page(app, portal)
    assert facts["updater_check"] == {"ok": False, "error": "Command plugin:updater|check not allowed by ACL"}
    assert facts["windows"] == {"ok": True, "value": ["main"]}
    assert facts["echo"] == {"ok": True, "value": {"a": [1, "二", None]}}


def probe_page(app, portal) -> dict:
    """What the probe's load_finished script reported about the page: its
    address, title and the outcome of a few page commands."""
    return portal.reports.wait("facts", timeout=60)[-1]
