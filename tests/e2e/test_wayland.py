"""The game box in a Wayland session: a real compositor (weston, headless)
beside the X display, as on a GNOME or Plasma desktop with XWayland. The
program runs on the X display and its global shortcuts work; with no X
display at all it ends with one clear line."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys

import pytest

import harness

TITLE = "岚岫游戏盒子"
PROGRAM = "quibex_web_app_test"
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"


@pytest.fixture(scope="module")
def wayland_socket(tmp_path_factory):
    """A headless weston on a socket of its own; the socket's path."""
    if shutil.which("weston") is None:
        pytest.fail("weston is missing (scripts/setup.sh installs it)")
    runtime = tmp_path_factory.mktemp("wayland")
    os.chmod(runtime, 0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
    env["XDG_RUNTIME_DIR"] = str(runtime)
    log = open(runtime / "weston.log", "wb")
    proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=wayland-gb", "--no-config",
                             "--idle-time=0"], env=env, stdout=log, stderr=log, start_new_session=True)
    socket = runtime / "wayland-gb"
    try:
        harness.wait_for(lambda: socket.exists() or proc.poll() is not None, 30, what="the weston socket")
        assert proc.poll() is None, (runtime / "weston.log").read_text(errors="replace")
        yield socket
    finally:
        harness.stop_process(proc)
        log.close()


@pytest.fixture
def wayland_session(x_session, wayland_socket, monkeypatch):
    """Programs started now see a Wayland session: WAYLAND_DISPLAY names the
    compositor, DISPLAY the X server (as XWayland would), and no GDK_BACKEND."""
    monkeypatch.setitem(x_session.env, "WAYLAND_DISPLAY", str(wayland_socket))
    monkeypatch.delitem(x_session.env, "GDK_BACKEND", raising=False)
    return x_session


def gdk_display_of(env: dict[str, str]) -> str:
    """The kind of display that a plain GTK program opens in this environment."""
    code = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
            "Gdk.init([]); d = Gdk.Display.get_default(); print(type(d).__name__ if d else 'none')")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=30).stdout.strip()


def test_a_plain_gtk_program_would_open_the_compositor(wayland_session, tmp_path):
    # What makes the test below meaningful: GDK left to itself picks Wayland here.
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = wayland_session.base_env()
    env["XDG_RUNTIME_DIR"] = str(runtime)  # as every program run has one
    assert gdk_display_of(env) == "GdkWaylandDisplay"


def test_in_a_wayland_session_the_window_reaches_the_x_display_and_f11_works(wayland_session, run_app, portal):
    app = run_app(PROGRAM)
    main = app.wait_window(TITLE, timeout=60)
    portal.reports.wait("portal", timeout=60)
    assert wayland_session.is_viewable(main)
    assert FULLSCREEN not in wayland_session.wm_state(main)
    wayland_session.key("F11")
    harness.wait_for(lambda: FULLSCREEN in wayland_session.wm_state(main), 10, what="full screen")
    wayland_session.key("Escape")
    harness.wait_for(lambda: FULLSCREEN not in wayland_session.wm_state(main), 10, what="full screen left")
    assert app.running()


def test_without_an_x_display_start_up_fails_with_one_clear_line(wayland_session, run_app, monkeypatch):
    monkeypatch.setitem(wayland_session.env, "DISPLAY", "")
    app = run_app(PROGRAM)
    assert app.wait_exit(timeout=60) == 101
    err = app.stderr()
    assert "cannot open an X11 display" in err and "XWayland" in err, err
    assert "global shortcut" not in err, err
    assert len([line for line in err.splitlines() if "X11" in line]) == 1, err
