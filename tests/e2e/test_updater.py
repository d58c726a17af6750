"""The update check in the test build: the start-up check against an update
server on localhost:18932 (the test build's endpoint, trusted through the test
authority), the offer dialog and its two answers, the installer hand-off, the
tray's version entry and an unreachable server."""

from __future__ import annotations

import base64
import json
import re
import shutil
import stat
import subprocess
import sys
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import harness

sys.path.insert(0, str(Path(__file__).resolve().parent / "updater"))

from update_server import UpdateServer  # noqa: E402

TITLE = "岚岫游戏盒子"
PROGRAM = "quibex_web_app_test"
UPDATE_PORT = 18932
MANIFEST = "/pc/quibex/latest.json"
OFFER_TEXT = "发现新的版本，是否更新？"
UPDATE_NOW = "立即更新"
UPDATE_LATER = "暂不更新"
UP_TO_DATE = "当前已是最新版本"
VERSION_ITEM = "版本 1.0.6(检查更新)"
MINISIGN = harness.HERE.parents[1] / "tests" / "fixtures" / "minisign"
ATSPI_DIALOGS = harness.HERE / "updater" / "atspi_dialogs.py"
FAILED_TASK = "thread 'async-runtime-worker' panicked at "


# ---------------------------------------------------------------- fixtures


def updater_env(x_session, monkeypatch, tmp_path) -> Path:
    """Programs started now get a temporary folder of this test's own for the
    installer hand-off (returned) and no proxy for this machine (the updater
    honours proxies from the environment)."""
    temp = tmp_path / "program-tmp"
    temp.mkdir()
    monkeypatch.setitem(x_session.env, "TMPDIR", str(temp))
    monkeypatch.setitem(x_session.env, "NO_PROXY", "localhost,127.0.0.1,::1")
    monkeypatch.setitem(x_session.env, "no_proxy", "localhost,127.0.0.1,::1")
    return temp


@pytest.fixture
def program_env(x_session, monkeypatch, tmp_path):
    """Accessibility on (dialog texts and buttons are read over AT-SPI) and a
    temporary folder of this test's own for the installer hand-off."""
    monkeypatch.delitem(x_session.env, "NO_AT_BRIDGE", raising=False)
    return updater_env(x_session, monkeypatch, tmp_path)


@pytest.fixture
def update_server():
    server = UpdateServer(UPDATE_PORT).start()
    yield server
    server.stop()


class Package:
    """A signed package: "MZ" (so the updater takes it for an NSIS installer)
    and then a shell script that writes its arguments to `marker`. The kernel
    cannot run it; the launcher hands it to /bin/sh."""

    def __init__(self, workdir: Path):
        workdir.mkdir(parents=True, exist_ok=True)
        self.marker = workdir / "installer-arguments.txt"
        partial = workdir / "installer-arguments.partial"
        self.path = workdir / "pkg.exe"
        self.path.write_bytes(
            b"MZ\n" + f"printf '%s\\n' \"$@\" > '{partial}' && mv '{partial}' '{self.marker}'\n".encode())
        key = workdir / "test.key"
        shutil.copyfile(MINISIGN / "test.key", key)
        subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(self.path)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        self.signature = base64.b64encode(Path(str(self.path) + ".minisig").read_bytes()).decode()
        self.bytes = self.path.read_bytes()


@pytest.fixture
def package(tmp_path):
    return Package(tmp_path / "package")


def serve_manifest(server: UpdateServer, package: Package, version: str) -> None:
    manifest = {"version": version, "url": server.url("/pkg.exe"), "signature": package.signature}
    server.routes[MANIFEST] = (200, "application/json", json.dumps(manifest).encode())
    server.routes["/pkg.exe"] = (200, "application/octet-stream", package.bytes)


# ---------------------------------------------------------------- X and AT-SPI helpers


def window_type(x_session, wid: str) -> str:
    out = x_session.x(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], check=False)
    m = re.search(r"_NET_WM_WINDOW_TYPE_([A-Z_]+)", out)
    return m.group(1) if m else ""


def top_windows(app, x_session) -> dict[str, str]:
    """The program's visible windows that the window manager manages (not the
    tray icon), with their types (NORMAL, DIALOG, ...)."""
    return {wid: window_type(x_session, wid) for wid in app.windows()
            if "window state: Normal" in x_session.x(["xprop", "-id", wid, "WM_STATE"], check=False)}


def main_window(app, x_session, timeout: float = 60) -> str:
    def find():
        for wid, kind in top_windows(app, x_session).items():
            if kind == "NORMAL" and x_session.title(wid) == TITLE:
                return wid
        if not app.running():
            raise RuntimeError(f"the program ended with {app.proc.returncode}: {app.stderr()}")
        return None
    return harness.wait_for(find, timeout, what="the main window")


def dialog_window(app, x_session, timeout: float = 60) -> str:
    """The program's one dialog window (waits for it)."""
    def find():
        dialogs = [wid for wid, kind in top_windows(app, x_session).items() if kind == "DIALOG"]
        if not app.running():
            raise RuntimeError(f"the program ended with {app.proc.returncode}: {app.stderr()}")
        return dialogs[0] if len(dialogs) == 1 else None
    return harness.wait_for(find, timeout, what="a dialog window")


def dialog_windows(app, x_session) -> list[str]:
    return [wid for wid, kind in top_windows(app, x_session).items() if kind == "DIALOG"]


def atspi(x_session, pid: int, *options: str) -> list[dict]:
    """What updater/atspi_dialogs.py reports for the program."""
    r = subprocess.run(["/usr/bin/python3", str(ATSPI_DIALOGS), str(pid), *options], env=x_session.base_env(),
                       capture_output=True, text=True, timeout=30)
    try:
        return json.loads(r.stdout or "[]")
    except ValueError:
        return []


def wait_atspi_dialog(x_session, pid: int, text: str, timeout: float = 30) -> dict:
    """The dialog that shows `text`, as AT-SPI describes it."""
    def find():
        for d in atspi(x_session, pid):
            if any(i["role"] == "label" and i["name"] == text for i in d["items"]):
                return d
        return None
    return harness.wait_for(find, timeout, interval=0.5, what=f"a dialog showing {text!r} over AT-SPI")


def buttons(dialog: dict) -> list[str]:
    return [i["name"] for i in dialog["items"] if i["role"] == "push button"]


def labels(dialog: dict) -> list[str]:
    return [i["name"] for i in dialog["items"] if i["role"] == "label" and i["name"]]


def click_button(x_session, dialog: dict, name: str) -> None:
    """A real mouse click in the middle of the dialog's button `name`."""
    button = next(i for i in dialog["items"] if i["role"] == "push button" and i["name"] == name)
    assert button["width"] > 0 and button["height"] > 0, button
    x = button["x"] + button["width"] // 2
    y = button["y"] + button["height"] // 2
    x_session.x(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])


def settle(seconds: float = 2.0) -> None:
    """Gives a window or a request that must not come the time to do so."""
    time.sleep(seconds)


def choose_tray_version(app, x_session) -> None:
    """Opens the tray menu with a click on the icon and clicks its version entry."""
    icon = harness.wait_for(lambda: tray_icon(app, x_session), 30, what="the tray icon")
    g = x_session.geometry(icon)
    x_session.x(["xdotool", "mousemove", "--sync", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] // 2),
                 "click", "3"])

    def version_item():
        for item in atspi(x_session, app.pid, "--menus"):
            if item["name"] == VERSION_ITEM and item["width"] > 0:
                return item
        return None
    item = harness.wait_for(version_item, 30, interval=0.5, what=f"the tray menu's {VERSION_ITEM!r}")
    x_session.x(["xdotool", "mousemove", "--sync", str(item["x"] + item["width"] // 2),
                 str(item["y"] + item["height"] // 2), "click", "1"])
    harness.wait_for(lambda: not atspi(x_session, app.pid, "--menus"), 20, what="the tray menu to close")


def tray_icon(app, x_session) -> str | None:
    """The program's tray icon: the window it embeds in the tray (XEmbed)."""
    for wid in app.windows():
        if "_XEMBED_INFO(" in x_session.x(["xprop", "-id", wid, "_XEMBED_INFO"], check=False):
            return wid
    return None


# ---------------------------------------------------------------- the offer


@pytest.fixture
def offered(run_app, program_env, update_server, package, x_session):
    """The test build started while the server offers 1.0.7, once its offer
    dialog is on screen: (app, main window, dialog window, AT-SPI dialog)."""
    serve_manifest(update_server, package, "1.0.7")
    app = run_app(PROGRAM)
    main = main_window(app, x_session)
    dialog = dialog_window(app, x_session)
    described = wait_atspi_dialog(x_session, app.pid, OFFER_TEXT)
    return app, main, dialog, described


def test_an_offered_update_shows_the_offer_dialog(offered, update_server, x_session, tmp_path):
    app, main, dialog, described = offered
    x_session.screenshot(tmp_path / "offer.png")
    assert x_session.title(dialog) == TITLE
    assert dialog != main
    assert labels(described) == [OFFER_TEXT]
    assert buttons(described) == [UPDATE_NOW, UPDATE_LATER]
    # Asked once for the manifest, as the updater asks; nothing downloaded yet.
    assert update_server.paths() == [MANIFEST]
    _, headers = update_server.requests[0]
    assert headers["user-agent"] == "updater-client/2.9.0"
    assert headers["accept"] == "application/json"
    assert app.running()


@pytest.mark.parametrize("answer", ["second button", "close box"])
def test_declining_the_offer_downloads_nothing(offered, answer, update_server, program_env, x_session):
    app, main, dialog, described = offered
    if answer == "second button":
        click_button(x_session, described, UPDATE_LATER)
    else:
        # What the frame's close box does: the window manager asks the dialog to close.
        x_session.x(["wmctrl", "-i", "-c", dialog])
    harness.wait_for(lambda: dialog not in top_windows(app, x_session), 20, what="the dialog to close")
    settle()
    assert update_server.paths() == [MANIFEST]
    assert list(program_env.iterdir()) == []
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}
    assert FAILED_TASK not in app.stderr()


def test_accepting_the_offer_starts_the_installer_and_ends_with_zero(offered, update_server, package,
                                                                     program_env, x_session):
    app, main, dialog, described = offered
    click_button(x_session, described, UPDATE_NOW)
    assert app.wait_exit(timeout=60) == 0, app.stderr()
    # The installer runs on its own after the program has ended.
    arguments = harness.wait_for(lambda: package.marker.exists() and package.marker.read_text(), 30,
                                 what="the installer's marker")
    assert arguments.splitlines() == ["/P", "/R", "/UPDATE", "/ARGS"]
    assert update_server.paths() == [MANIFEST, "/pkg.exe"]
    _, headers = update_server.requests[1]
    assert headers["user-agent"] == "updater-client/2.9.0"
    assert headers["accept"] == "application/octet-stream"
    # The verified package was written under the temporary folder, made
    # executable, and left there.
    folders = list(program_env.iterdir())
    assert len(folders) == 1 and folders[0].name.startswith(f"{TITLE}-1.0.7-updater-")
    installer = folders[0] / f"{TITLE}-1.0.7-installer.exe"
    assert installer.read_bytes() == package.bytes
    assert installer.stat().st_mode & stat.S_IXUSR
    assert FAILED_TASK not in app.stderr()


def test_the_installer_gets_the_programs_own_arguments_as_they_are(run_app, program_env, update_server, package,
                                                                    x_session):
    program_args = ["two words", "/home/player/存档", 'say "hi"', "", "--flag=a b"]
    serve_manifest(update_server, package, "1.0.7")
    app = run_app(PROGRAM, *program_args)
    main_window(app, x_session)
    dialog_window(app, x_session)
    described = wait_atspi_dialog(x_session, app.pid, OFFER_TEXT)
    click_button(x_session, described, UPDATE_NOW)
    assert app.wait_exit(timeout=60) == 0, app.stderr()
    arguments = harness.wait_for(lambda: package.marker.exists() and package.marker.read_text(), 30,
                                 what="the installer's marker")
    assert arguments.split("\n")[:-1] == ["/P", "/R", "/UPDATE", "/ARGS"] + program_args


def test_a_package_that_fails_its_signature_is_not_installed(run_app, program_env, update_server, package,
                                                             x_session):
    serve_manifest(update_server, package, "1.0.7")
    # The signature is the package's; the bytes served are not.
    update_server.routes["/pkg.exe"] = (200, "application/octet-stream", package.bytes + b"# changed\n")
    app = run_app(PROGRAM)
    main = main_window(app, x_session)
    described = wait_atspi_dialog(x_session, app.pid, OFFER_TEXT, timeout=60)
    # The check ran in its helper; the download loads the updater module from
    # the program's folder.
    assert updater_libraries_mapped(app.pid) == []
    click_button(x_session, described, UPDATE_NOW)
    harness.wait_for(lambda: FAILED_TASK in app.stderr(), 60, what="the failed task's report")
    settle()
    assert "The signature verification failed" in app.stderr()
    mapped = updater_libraries_mapped(app.pid)
    assert str(harness.program_path(PROGRAM).parent / "libgamebox_updater.so") in mapped
    assert any("/libcurl" in m for m in mapped)
    assert update_server.paths() == [MANIFEST, "/pkg.exe"]
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}
    assert list(program_env.iterdir()) == []
    assert not package.marker.exists()


@pytest.fixture
def plain_server(update_server):
    """A plain-http server on a free port that answers /plain<path> with the
    update server's route of that name: what a network attacker on a plain
    leg could serve. Its requests are listed in .seen."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            server.seen.append(self.path)
            status, content_type, body = update_server.routes.get(self.path, (404, "text/plain", b""))[:3]
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.seen = []
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("leg", ["package", "manifest"])
def test_a_redirect_to_plain_http_is_not_followed(run_app, program_env, update_server, plain_server, package,
                                                  x_session, leg):
    serve_manifest(update_server, package, "1.0.7")
    plain = f"http://localhost:{plain_server.server_address[1]}/plain"
    moved = "/pkg.exe" if leg == "package" else MANIFEST
    original = update_server.routes[moved]
    update_server.routes[moved] = (302, "text/plain", b"", {"Location": plain + moved})
    update_server.routes["/plain" + moved] = original  # what the plain server answers
    app = run_app(PROGRAM)
    main = main_window(app, x_session)
    if leg == "package":
        described = wait_atspi_dialog(x_session, app.pid, OFFER_TEXT, timeout=60)
        click_button(x_session, described, UPDATE_NOW)
        harness.wait_for(lambda: FAILED_TASK in app.stderr(), 60, what="the failed task's report")
        assert 'Protocol "http" not supported' in app.stderr()
    else:
        harness.wait_for(lambda: update_server.paths() == [MANIFEST], 60, what="the update check")
    settle(3)
    assert update_server.paths() == ([MANIFEST, "/pkg.exe"] if leg == "package" else [MANIFEST])
    assert plain_server.seen == [], "the redirect to plain http was followed"
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}, "no offer, no hand-off"
    assert list(program_env.iterdir()) == []
    assert not package.marker.exists()


# ---------------------------------------------------------------- no update, no server


def test_the_tray_version_entry_says_up_to_date(run_app, program_env, update_server, package, x_session, tmp_path):
    serve_manifest(update_server, package, "1.0.6")
    app = run_app(PROGRAM)
    main = main_window(app, x_session)
    # The silent start-up check asks and says nothing.
    harness.wait_for(lambda: update_server.paths() == [MANIFEST], 60, what="the start-up check")
    settle()
    assert dialog_windows(app, x_session) == []

    choose_tray_version(app, x_session)
    dialog = dialog_window(app, x_session, timeout=30)
    described = wait_atspi_dialog(x_session, app.pid, UP_TO_DATE)
    x_session.screenshot(tmp_path / "up-to-date.png")
    assert x_session.title(dialog) == TITLE
    assert labels(described) == [UP_TO_DATE]
    assert len(buttons(described)) == 1
    assert update_server.paths() == [MANIFEST, MANIFEST]

    click_button(x_session, described, buttons(described)[0])
    harness.wait_for(lambda: dialog not in top_windows(app, x_session), 20, what="the dialog to close")
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}
    assert list(program_env.iterdir()) == []
    assert FAILED_TASK not in app.stderr()


def test_an_unreachable_server_shows_nothing_and_the_program_runs_on(run_app, program_env, x_session):
    app = run_app(PROGRAM)
    main = main_window(app, x_session)
    harness.wait_for(lambda: FAILED_TASK in app.stderr(), 60, what="the start-up check's report")
    settle()
    report = app.stderr()
    assert report.count(FAILED_TASK) == 1
    assert ("called `Result::unwrap()` on an `Err` value: error sending request for url "
            f"(https://localhost:{UPDATE_PORT}{MANIFEST})") in report
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}

    # The tray's check fails the same way, also without a dialog.
    choose_tray_version(app, x_session)
    harness.wait_for(lambda: app.stderr().count(FAILED_TASK) == 2, 60, what="the tray check's report")
    settle()
    assert app.running()
    assert top_windows(app, x_session) == {main: "NORMAL"}


# ---------------------------------------------------------------- the helper and the module

HELPER = "gamebox-update-check"
NETWORK_LIBRARIES = ("libgamebox_updater", "/libcurl", "/libssl", "/libcrypto", "/libgnutls")


def updater_libraries_mapped(pid: int) -> list[str]:
    """The files of the updater module, libcurl and the TLS libraries that the
    process has mapped."""
    try:
        maps = Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return []
    return sorted({line.split()[-1] for line in maps.splitlines()
                   if any(name in line for name in NETWORK_LIBRARIES)})


def program_alone(tmp_path: Path, with_helper: bool) -> tuple[Path, Path]:
    """A copy of the test build in a folder of its own, without the updater
    module and, when asked, with a stand-in for the update check helper that
    notes each start in a file and then runs the real helper: (folder, notes)."""
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy2(harness.program_path(PROGRAM), alone / PROGRAM)
    notes = tmp_path / "helper-starts"
    if with_helper:
        real = harness.program_path(PROGRAM).parent / HELPER
        wrapper = alone / HELPER
        wrapper.write_text(f"#!/bin/sh\necho started >> '{notes}'\nexec '{real}' \"$@\"\n")
        wrapper.chmod(0o755)
    return alone, notes


def helper_starts(notes: Path) -> int:
    return len(notes.read_text().splitlines()) if notes.exists() else 0


def test_the_check_runs_in_the_helper_beside_the_program_and_only_a_download_needs_the_module(
        x_session, portal, program_env, update_server, package, tmp_path):
    """The update check's request is made by the helper in the program's
    folder: the program itself maps neither the updater module nor libcurl
    or a TLS library for it. Accepting the offer needs the module, which
    this copy lacks: that task alone ends, with the reason, and the program
    runs on."""
    serve_manifest(update_server, package, "1.0.7")
    alone, notes = program_alone(tmp_path, with_helper=True)
    app = harness.App(x_session, alone / PROGRAM, [], tmp_path / "run")
    try:
        main = main_window(app, x_session)
        described = wait_atspi_dialog(x_session, app.pid, OFFER_TEXT, timeout=60)
        assert update_server.paths() == [MANIFEST]
        assert helper_starts(notes) == 1
        assert updater_libraries_mapped(app.pid) == []

        click_button(x_session, described, UPDATE_NOW)
        harness.wait_for(lambda: FAILED_TASK in app.stderr(), 60, what="the download task's report")
        settle()
        report = app.stderr()
        assert report.count(FAILED_TASK) == 1
        assert f"the updater module could not be loaded: libgamebox_updater.so is not in {alone}" in report
        assert update_server.paths() == [MANIFEST]
        assert app.running()
        assert top_windows(app, x_session) == {main: "NORMAL"}
        assert helper_starts(notes) == 1
    finally:
        app.stop()


def test_without_its_helper_the_program_runs_on_and_the_check_fails_alone(
        x_session, portal, program_env, update_server, package, tmp_path):
    """A program whose helper is missing (a broken installation) asks no
    server, shows no dialog and runs on; each check ends its own task with
    the reason on standard error."""
    serve_manifest(update_server, package, "1.0.7")
    alone, _ = program_alone(tmp_path, with_helper=False)
    app = harness.App(x_session, alone / PROGRAM, [], tmp_path / "run")
    try:
        main = main_window(app, x_session)
        harness.wait_for(lambda: FAILED_TASK in app.stderr(), 60, what="the start-up check's report")
        settle()
        report = app.stderr()
        assert report.count(FAILED_TASK) == 1
        assert f"the update check helper could not be found: {HELPER} is not in {alone}" in report
        assert app.running()
        assert top_windows(app, x_session) == {main: "NORMAL"}
        assert update_server.paths() == []
        assert updater_libraries_mapped(app.pid) == []

        # The tray's check fails the same way, also without a dialog.
        choose_tray_version(app, x_session)
        harness.wait_for(lambda: app.stderr().count(FAILED_TASK) == 2, 60, what="the tray check's report")
        settle()
        assert app.running()
        assert top_windows(app, x_session) == {main: "NORMAL"}
        assert update_server.paths() == []
    finally:
        app.stop()


# ---------------------------------------------------------------- when the start-up check runs


@pytest.fixture
def held_portal(portal):
    """The main window's page (/pc.php) is answered only once the test sets
    `release`; `asked` is set when the window has asked for it."""
    asked = threading.Event()
    release = threading.Event()
    for server in portal.servers:
        base = server.RequestHandlerClass

        class Held(base):  # type: ignore[misc, valid-type]
            def do_GET(self):
                if urllib.parse.urlparse(self.path).path == "/pc.php":
                    asked.set()
                    release.wait(120)
                return super().do_GET()

        server.RequestHandlerClass = Held
    yield asked, release
    release.set()


def test_the_start_up_check_waits_for_the_main_windows_first_page(held_portal, run_app, program_env, update_server,
                                                                  package, x_session):
    asked, release = held_portal
    serve_manifest(update_server, package, "1.0.6")
    app = run_app(PROGRAM)
    assert asked.wait(60), "the main window did not ask for its page"
    # A check that did not wait would have reached the server well within this
    # (it asks a fraction of a second after the set-up hook).
    time.sleep(3)
    assert update_server.paths() == []
    release.set()
    harness.wait_for(lambda: update_server.paths() == [MANIFEST], 60, what="the start-up check after the first page")
    settle()
    assert dialog_windows(app, x_session) == []
    assert FAILED_TASK not in app.stderr()
    assert app.running()


def test_a_first_page_that_does_not_load_delays_the_check_only_for_a_while(held_portal, run_app, program_env,
                                                                           update_server, package, x_session):
    asked, release = held_portal
    serve_manifest(update_server, package, "1.0.6")
    app = run_app(PROGRAM)
    assert asked.wait(60), "the main window did not ask for its page"
    harness.wait_for(lambda: update_server.paths() == [MANIFEST], 60, what="the start-up check without the first page")
    assert not release.is_set()  # the page is still loading
    assert FAILED_TASK not in app.stderr()
    assert app.running()
