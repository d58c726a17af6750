"""The game box's test build under Xvfb: its main window, the page commands
of its portal page, and the builds whose context cannot be made."""

from __future__ import annotations

import time

import pytest

import harness

TITLE = "岚岫游戏盒子"
PROGRAM = "quibex_web_app_test"


@pytest.fixture
def portal_run(run_app, portal):
    """The test build with its portal page, once the page has sent its commands."""
    app = run_app(PROGRAM)
    portal.reports.wait("portal_done", timeout=60)
    return app


def test_opens_one_main_window_centred_on_the_portal(run_app, portal, x_session):
    app = run_app(PROGRAM)
    wid = app.wait_window(TITLE, timeout=60)
    page = portal.reports.wait("portal", timeout=60)[0]
    assert page == {"href": portal.url("pc.php"), "internals": True}
    time.sleep(1.0)  # let any other window show up
    assert x_session.managed_windows(app.pid) == [wid]
    g = x_session.geometry(wid)
    assert (g["width"], g["height"]) == (1250, 820)
    # Centred: the window with its frame, the frame as the window manager reports it.
    left, right, top, bottom = x_session.frame_extents(wid)
    outer_cx = g["x"] - left + (g["width"] + left + right) / 2
    outer_cy = g["y"] - top + (g["height"] + top + bottom) / 2
    assert abs(outer_cx - harness.SCREEN_W / 2) <= max(left, right, 2)
    assert abs(outer_cy - harness.SCREEN_H / 2) <= max(top, bottom, 2)


EXPECTED = [
    ("greet_abc", {"ok": True, "value": "Hello, abc! You've been greeted from C++!"}),
    ("greet_no_name", {"ok": False, "error": "invalid args `name` for command `greet`: command greet missing required key name"}),
    ("nosuch", {"ok": False, "error": "Command nosuch not found"}),
    ("updater_check", {"ok": False, "error": "Command plugin:updater|check not allowed by ACL"}),
    ("get_all_windows", {"ok": True, "value": ["main"]}),
    ("metadata", {"ok": True, "value": {"windowLabel": "main", "webviewLabel": "main"}}),
    ("greet_after_malformed", {"ok": True, "value": "Hello, again! You've been greeted from C++!"}),
]


@pytest.mark.parametrize("key,expected", EXPECTED, ids=[k for k, _ in EXPECTED])
def test_portal_page_commands(portal_run, portal, key, expected):
    assert portal.reports.get(key) == [expected]
    assert portal_run.running()


def test_greet_with_a_number_is_rejected_by_the_argument_reader(portal_run, portal):
    outcome = portal.reports.get("greet_number")[0]
    assert outcome["ok"] is False
    assert outcome["error"].startswith("invalid args `name` for command `greet`: ")


MALFORMED = [
    ("malformed_not_json", None, "malformed command message: the request is not JSON"),
    ("malformed_cmd_number", 987654, "malformed command message: `cmd` is not a text"),
    ("malformed_payload_text", 987655, "malformed command message: `payload` is not an object"),
    ("malformed_detail_object", None, "malformed command message: the request is not a text"),
]


@pytest.mark.parametrize("key,answer_id,error", MALFORMED, ids=[k for k, _, _ in MALFORMED])
def test_malformed_requests_get_an_error_and_the_program_runs_on(portal_run, portal, key, answer_id, error):
    assert portal.reports.get(key) == [{"id": answer_id, "ok": False, "error": error}]
    assert portal_run.running()


@pytest.mark.parametrize("program", ["quibex_web_app_bad_url", "quibex_web_app_bad_version"])
def test_a_build_whose_context_cannot_be_made_ends_with_101_before_any_window(run_app, x_session, program):
    app = run_app(program)
    windows_seen = harness.windows_until_exit(app, x_session)
    assert app.wait_exit(timeout=5) == 101
    assert windows_seen == []
    # The context thread's panic report, then the one-line message.
    assert app.stderr().endswith("\n")
    last = app.stderr().splitlines()[-1]
    assert "application context" in last and "panicked" in last


def test_a_build_whose_update_endpoint_is_not_https_ends_with_101_at_start(run_app, x_session):
    # The updater's settings are read when its service starts, before any window.
    app = run_app("quibex_web_app_http_endpoint")
    windows_seen = harness.windows_until_exit(app, x_session)
    assert app.wait_exit(timeout=5) == 101
    assert windows_seen == []
    assert "The configured updater endpoint must use a secure protocol like `https`." in app.stderr()
