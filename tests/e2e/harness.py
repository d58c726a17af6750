"""End-to-end harness: a private X display with a window manager and a tray,
the local portal server, the programs under test, and X helpers.

Every process started here is stopped by the fixture that started it.
"""

from __future__ import annotations

import contextlib
import fcntl
import http.server
import itertools
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
PORTAL_DIR = HERE / "portal"
PORTAL_PORT = 8001
SCREEN_W, SCREEN_H = 1920, 1080
PROGRAM = "quibex_web_app_test"  # the program built with the test settings
TITLE = "岚岫游戏盒子"  # the title of its main window


def build_dir() -> Path:
    return Path(os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))


def program_path(name: str) -> Path:
    """A program of the build: the test programs live in tests/ of the build."""
    for candidate in (build_dir() / "tests" / name, build_dir() / "programs" / name, build_dir() / name):
        if candidate.exists():
            return candidate
    raise FileNotFoundError(f"{name} is not built in {build_dir()} (set GAMEBOX_BUILD_DIR)")


# Every wait of the harness is multiplied by this factor: a build whose program
# runs several times slower (ThreadSanitizer) sets it, so that its tests wait
# for the same events rather than time out. Bounds that a test asserts on the
# program's own speed are not waits and are not scaled.
TIME_SCALE = max(1.0, float(os.environ.get("GAMEBOX_E2E_TIME_SCALE") or 1))


def scaled(seconds: float) -> float:
    """A wait of `seconds` for this build."""
    return seconds * TIME_SCALE


def wait_for(predicate, timeout: float, interval: float = 0.1, what: str = "condition"):
    """Polls until predicate() is truthy and returns its value; the timeout is
    scaled for the build."""
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------- processes


def _children_of(pid: int) -> list[int]:
    """Every descendant of pid (read from /proc)."""
    parents: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2 :].split()[1])
        parents.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def stop_process(proc: subprocess.Popen, timeout: float = 5.0) -> None:
    """Ends a process started with start_new_session=True and all its descendants."""
    if proc.poll() is None:
        family = _children_of(proc.pid)
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(timeout=timeout)
        for pid in family:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    else:
        for pid in _children_of(proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------- X session

DISPLAY_FIRST, DISPLAY_TRIES = 20, 400
DISPLAY_TAKERS = "/tmp/.gamebox-e2e-display-takers"


def _lock_path(number: int) -> str:
    return f"/tmp/.X{number}-lock"


def _lock_owner(number: int) -> int | None:
    try:
        return int(Path(_lock_path(number)).read_text().strip())
    except (OSError, ValueError):
        return None


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass  # another user's process
    return True


def _lock_file(number: int, pid: int) -> str:
    """A private file with the content of a lock for pid, beside the lock."""
    tmp = f"/tmp/.tX{number}-{os.getpid()}-{threading.get_ident()}-lock"
    with open(tmp, "w") as f:
        f.write(f"{pid:10d}\n")
    os.chmod(tmp, 0o444)
    return tmp


def _lock_display(number: int, pid: int) -> bool:
    """Takes /tmp/.X<number>-lock for pid, in the X server's own format (the
    pid in ten columns and a newline) and its way (a private file linked into
    place, so that one of several takers wins). A lock whose process has ended
    is taken over; the sessions of every run on the machine take their locks
    one at a time (flock on a shared file), so that two of them never take the
    same stale lock over together."""
    path = _lock_path(number)
    tmp = None
    with open(DISPLAY_TAKERS, "a") as takers:
        fcntl.flock(takers, fcntl.LOCK_EX)
        try:
            owner = _lock_owner(number)
            if os.path.exists(path) and (owner is None or _alive(owner)):
                return False  # held, or being written by an X server
            tmp = _lock_file(number, pid)
            if owner is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(path)
            try:
                os.link(tmp, path)
            except FileExistsError:
                return False  # an X server took it meanwhile
            return True
        finally:
            fcntl.flock(takers, fcntl.LOCK_UN)
            if tmp:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(tmp)


def _relock_display(number: int, pid: int) -> None:
    """Names pid in the lock that this run holds."""
    os.replace(_lock_file(number, pid), _lock_path(number))


def _unlock_display(number: int, pids: set[int]) -> None:
    """Removes the lock if one of pids holds it (not a lock that another run
    took over after our server ended)."""
    if _lock_owner(number) in pids:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(_lock_path(number))


class XSession:
    """Xvfb on a free display, openbox as the EWMH window manager, a private
    D-Bus session bus and trayer as the system tray (tray=False: no tray)."""

    def __init__(self, workdir: Path, tray: bool = True):
        self.workdir = workdir
        self.tray = tray
        self.procs: list[subprocess.Popen] = []
        self.env: dict[str, str] = {}
        self.display = ""
        self._locked_display: tuple[int, int] | None = None  # (number, server pid)

    def start(self) -> "XSession":
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self) -> "XSession":
        xvfb, number = self._start_xvfb()
        self.procs.append(xvfb)
        self.display = f":{number}"
        self.env = {"DISPLAY": self.display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
        # A runtime folder of this session's own: the accessibility bus puts its
        # socket there (named after the display only), not in the shared home.
        runtime = self.workdir / "session-runtime"
        runtime.mkdir(parents=True, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = str(runtime)

        bus = subprocess.run(["dbus-launch"], env=self.base_env(), capture_output=True, text=True, check=True)
        for line in bus.stdout.splitlines():
            key, _, value = line.partition("=")
            if key == "DBUS_SESSION_BUS_ADDRESS":
                self.env[key] = value
            elif key == "DBUS_SESSION_BUS_PID":
                self._bus_pid = int(value)

        log = self.workdir / "openbox.log"
        with open(log, "wb") as out:
            openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.base_env(), stdout=out, stderr=out,
                                       start_new_session=True)
        self.procs.append(openbox)

        def managed() -> bool:
            if openbox.poll() is not None:
                raise RuntimeError(f"openbox ended with {openbox.returncode}: {log.read_text(errors='replace')}")
            return "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        wait_for(managed, 90, what="openbox")
        if not self.tray:
            return self
        self.procs.append(self._spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                       "--height", "32", "--SetDockType", "true", "--expand", "true",
                                       "--transparent", "false"]))
        wait_for(lambda: self.search(["--class", "trayer"]), 90, what="trayer")
        return self

    def _start_xvfb(self) -> tuple[subprocess.Popen, int]:
        """Xvfb on a display whose lock file this session took. Xvfb's own
        choice of a free display (-displayfd alone) takes no lock file and
        only asks whether it can bind the display's sockets; its abstract
        socket is private to a network namespace, so the parallel workers (a
        namespace each) and other runs on the machine all got display :0 and
        replaced one another's socket file in /tmp/.X11-unix. Sessions started
        together then failed now and then (openbox could not open the display,
        xprop hung; 8 of 120 in eight namespaces at once). The lock file is
        shared whatever the namespace; -displayfd then only says when the
        server takes clients."""
        for number in range(DISPLAY_FIRST, DISPLAY_FIRST + DISPLAY_TRIES):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or not _lock_display(number, os.getpid()):
                continue
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
                 "-nolisten", "tcp"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(write_fd)
            with os.fdopen(read_fd, "rb") as r:
                ready = r.readline()  # the display number once it takes clients; nothing if it ended
            if ready.strip() == str(number).encode():
                # The lock names the server from now on: a run that ends
                # without stop() leaves a lock that the next run can take over.
                _relock_display(number, xvfb.pid)
                self._locked_display = (number, xvfb.pid)
                return xvfb, number
            stop_process(xvfb)
            _unlock_display(number, {os.getpid()})  # a server of another namespace holds it; the next number
        raise RuntimeError(f"Xvfb did not start on any of the displays :{DISPLAY_FIRST} to "
                           f":{DISPLAY_FIRST + DISPLAY_TRIES - 1}")

    def base_env(self) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(self.env)
        return env

    def _spawn(self, argv: list[str]) -> subprocess.Popen:
        return subprocess.Popen(argv, env=self.base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def stop(self) -> None:
        for proc in reversed(self.procs):
            stop_process(proc)
        if getattr(self, "_bus_pid", None):
            try:
                os.kill(self._bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if self._locked_display:
            number, server = self._locked_display
            _unlock_display(number, {os.getpid(), server})
            self._locked_display = None

    # ---- X helpers ----

    def run(self, argv: list[str], timeout: float = 20) -> subprocess.CompletedProcess:
        """Runs an X client of this session and returns what it did."""
        return subprocess.run(argv, env=self.base_env(), capture_output=True, timeout=scaled(timeout))

    def x(self, argv: list[str], check: bool = True, timeout: float = 20) -> str:
        r = self.run(argv, timeout)
        if check and r.returncode != 0:
            raise RuntimeError(f"{argv} failed: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode(errors="replace")

    def search(self, args: list[str]) -> list[str]:
        out = self.x(["xdotool", "search"] + args, check=False)
        return [line for line in out.split() if line.isdigit()]

    def visible_windows(self, pid: int) -> list[str]:
        """Every visible window of the program: top-level windows, dialogs,
        menus, tooltips and the tray icon docked in the tray."""
        return self.search(["--all", "--onlyvisible", "--pid", str(pid), "--name", ""])

    def managed_windows(self, pid: int) -> list[str]:
        """The program's windows that the window manager manages (WM_STATE
        Normal): its top-level windows and dialogs."""
        return [w for w in self.visible_windows(pid)
                if "window state: Normal" in self.x(["xprop", "-id", w, "WM_STATE"], check=False)]

    def tray_icons(self, pid: int) -> list[str]:
        """The program's windows docked in the tray (XEmbed)."""
        return [w for w in self.search(["--all", "--onlyvisible", "--pid", str(pid), "--name", ""])
                if "_XEMBED_INFO" in self.x(["xprop", "-id", w, "_XEMBED_INFO"], check=False)]

    def title(self, wid: str) -> str:
        return self.x(["xdotool", "getwindowname", wid], check=False).rstrip("\n")

    def geometry(self, wid: str) -> dict[str, int]:
        """Absolute position and size of the client area."""
        g = self.geometry_if_there(wid)
        if g is None:
            raise RuntimeError(f"window {wid} has gone")
        return g

    def geometry_if_there(self, wid: str) -> dict[str, int] | None:
        """geometry(), or None for a window that has gone since it was found
        (a window searched for while it goes away)."""
        r = self.run(["xwininfo", "-id", wid])
        err = r.stderr.decode(errors="replace")
        if r.returncode != 0 and ("Bad Window" in err or "Bad Drawable" in err):
            return None
        if r.returncode != 0:
            raise RuntimeError(f"xwininfo -id {wid} failed: {err}")
        out = r.stdout.decode(errors="replace")
        def num(label: str) -> int:
            return int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return {"x": num("Absolute upper-left X"), "y": num("Absolute upper-left Y"),
                "width": num("Width"), "height": num("Height")}

    def shown_wider_than(self, wids: list[str], width: int) -> list[str]:
        """Those of the windows that are still there and wider than width."""
        return [w for w in wids if (g := self.geometry_if_there(w)) is not None and g["width"] > width]

    def frame_extents(self, wid: str) -> tuple[int, int, int, int]:
        out = self.x(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)

    def wm_state(self, wid: str) -> set[str]:
        out = self.x(["xprop", "-id", wid, "_NET_WM_STATE"], check=False)
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def is_viewable(self, wid: str) -> bool:
        return "IsViewable" in self.x(["xwininfo", "-id", wid], check=False)

    def key(self, *keys: str, window: str | None = None) -> None:
        argv = ["xdotool", "key"]
        if window:
            argv += ["--window", window]
        self.x(argv + list(keys))

    def screenshot(self, path: Path) -> Path:
        self.x(["import", "-window", "root", str(path)])
        return path


# ---------------------------------------------------------------- portal server


class Reports:
    """What test pages report with POST /report {key, value}."""

    def __init__(self):
        self._cond = threading.Condition()
        self._items: dict[str, list] = {}

    def add(self, key: str, value) -> None:
        with self._cond:
            self._items.setdefault(key, []).append(value)
            self._cond.notify_all()

    def clear(self) -> None:
        with self._cond:
            self._items.clear()

    def get(self, key: str) -> list:
        with self._cond:
            return list(self._items.get(key, []))

    def all(self) -> dict[str, list]:
        with self._cond:
            return {k: list(v) for k, v in self._items.items()}

    def wait(self, key: str, count: int = 1, timeout: float = 30.0) -> list:
        deadline = time.monotonic() + scaled(timeout)
        with self._cond:
            while len(self._items.get(key, [])) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no report {key!r} (have {sorted(self._items)})")
                self._cond.wait(left)
            return list(self._items[key])


class Holds:
    """Transfers that /attachment holds half-way until the test releases them
    (finish=True sends the rest, False cuts the connection)."""

    def __init__(self):
        self._cond = threading.Condition()
        self._waiting: set[str] = set()
        self._released: dict[str, bool] = {}

    def hold(self, key: str, timeout: float = 120) -> bool:
        with self._cond:
            self._waiting.add(key)
            self._cond.notify_all()
            self._cond.wait_for(lambda: key in self._released, scaled(timeout))
            self._waiting.discard(key)
            return self._released.pop(key, False)

    def wait_held(self, key: str, timeout: float = 60) -> None:
        with self._cond:
            if not self._cond.wait_for(lambda: key in self._waiting, scaled(timeout)):
                raise TimeoutError(f"no transfer held under {key!r}")

    def release(self, key: str, finish: bool) -> None:
        with self._cond:
            self._released[key] = finish
            self._cond.notify_all()


def attachment_bytes(size: int) -> bytes:
    """The body that /attachment sends: a fixed pattern of `size` bytes."""
    return bytes(i % 251 for i in range(size))


class _Handler(http.server.SimpleHTTPRequestHandler):
    reports: Reports
    holds: Holds
    portal: "Portal"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=str(PORTAL_DIR), **kwargs)

    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".php": "text/html; charset=utf-8", ".html": "text/html; charset=utf-8",
                      ".js": "text/javascript; charset=utf-8"}

    def log_message(self, *args):  # quiet
        pass

    def translate_path(self, path):
        mapped = self.portal.routes.get(urllib.parse.urlparse(path).path)
        return super().translate_path("/" + mapped if mapped else path)

    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Methods", "GET, POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.end_headers()

    def do_POST(self):
        if urllib.parse.urlparse(self.path).path != "/report":
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length") or 0)
        try:
            body = json.loads(self.rfile.read(length) or b"null")
            self.reports.add(str(body["key"]), body.get("value"))
        except (ValueError, KeyError, TypeError):
            self.send_error(400)
            return
        self.send_response(204)
        self.end_headers()

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/reports":
            key = urllib.parse.parse_qs(url.query).get("key", [None])[0]
            data = self.reports.get(key) if key else self.reports.all()
            body = json.dumps(data).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if url.path == "/attachment":
            self._attachment(urllib.parse.parse_qs(url.query))
            return
        super().do_GET()

    def _attachment(self, query: dict) -> None:
        """A download: Content-Disposition attachment with the file name `name`
        (raw header text, so a test can send hostile names), `size` bytes of
        attachment_bytes(); with `hold`, half of it, then the rest or a cut
        connection as the test decides (Holds)."""
        name = query.get("name", ["file.bin"])[0]
        size = int(query.get("size", ["1000"])[0])
        hold = query.get("hold", [None])[0]
        body = attachment_bytes(size)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            if hold is None:
                self.wfile.write(body)
                return
            half = size // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            if self.holds.hold(hold):
                self.wfile.write(body[half:])
            else:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Server6(_Server):
    address_family = socket.AF_INET6


class Portal:
    """The portal on localhost:8001 (IPv4 and IPv6 loopback) serving
    tests/e2e/portal/ and collecting reports. `routes` maps a request path to
    the portal file served for it (the main window's page is /pc.php)."""

    def __init__(self, port: int = PORTAL_PORT, wait: float = 300):
        self.port = port
        self.reports = Reports()
        self.holds = Holds()
        self.routes: dict[str, str] = {}
        handler = type("Handler", (_Handler,), {"reports": self.reports, "holds": self.holds, "portal": self})
        # The test build's portal address is fixed: another run on this machine
        # may hold the port for a while.
        deadline = time.monotonic() + wait
        while True:
            try:
                self.servers = [_Server(("127.0.0.1", port), handler)]
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(1)
        try:
            self.servers.append(_Server6(("::1", port), handler))
        except OSError:
            pass  # no IPv6 loopback here
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in self.servers]
        for t in self.threads:
            t.start()

    def url(self, path: str, host: str = "localhost") -> str:
        return f"http://{host}:{self.port}/{path.lstrip('/')}"

    def stop(self) -> None:
        for s in self.servers:
            s.shutdown()
            s.server_close()


# ---------------------------------------------------------------- driven pages


class PageError(AssertionError):
    """Script run in a page threw or rejected."""


class Page:
    """The page of one window, driven through portal/driver.js."""

    _ids = itertools.count(1)

    def __init__(self, portal: Portal, label: str = "main"):
        self.portal = portal
        self.label = label

    def wait_ready(self, count: int = 1, timeout: float = 60) -> dict:
        """The count-th load of a driven page in this window: {href, title}."""
        return self.portal.reports.wait("ready:" + self.label, count, timeout)[count - 1]

    def loads(self) -> list:
        return self.portal.reports.get("ready:" + self.label)

    def run(self, code: str, timeout: float = 60):
        """Runs code as the body of an async function in the page; its value."""
        outcome = self.run_outcome(code, timeout)
        if not outcome["ok"]:
            raise PageError(f"the script failed in the page in {self.label!r}: {outcome['error']}")
        return outcome["value"]

    def run_nowait(self, code: str) -> int:
        """Hands code to the page without waiting for its outcome: for script
        that leaves the page, whose outcome may never be reported."""
        run_id = next(self._ids)
        self.portal.reports.add("run:" + self.label, {"id": run_id, "code": code})
        return run_id

    def navigate(self, url: str) -> None:
        self.run_nowait("location.href = %s;" % json.dumps(url))

    def outcome(self, run_id: int, timeout: float = 60) -> dict:
        """The outcome of script run_id: {id, ok, value} or {id, ok: false, error}."""
        def answered():
            for outcome in self.portal.reports.get("ran:" + self.label):
                if outcome["id"] == run_id:
                    return outcome
            return None

        return wait_for(answered, timeout, what=f"the page in {self.label!r} to run script {run_id}")

    def run_outcome(self, code: str, timeout: float = 60) -> dict:
        return self.outcome(self.run_nowait(code), timeout)

    def href(self) -> str:
        return self.run("return location.href;")


# ---------------------------------------------------------------- programs


class App:
    """One run of a program under test with a private home and XDG folders."""

    def __init__(self, session: XSession, exe: Path, args: list[str], workdir: Path):
        self.session = session
        self.workdir = workdir
        home = workdir / "home"
        for sub in ("home", "data", "config", "cache", "runtime"):
            (workdir / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(workdir / "runtime", 0o700)
        env = session.base_env()
        env.update({"HOME": str(home), "XDG_DATA_HOME": str(workdir / "data"),
                    "XDG_CONFIG_HOME": str(workdir / "config"), "XDG_CACHE_HOME": str(workdir / "cache"),
                    "XDG_RUNTIME_DIR": str(workdir / "runtime")})
        self.stdout_path = workdir / "stdout.txt"
        self.stderr_path = workdir / "stderr.txt"
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([str(exe)] + args, env=env, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL, start_new_session=True, cwd=str(home))
        self.pid = self.proc.pid

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout: float = 30) -> int:
        return self.proc.wait(timeout=scaled(timeout))

    def windows(self) -> list[str]:
        return self.session.visible_windows(self.pid)

    def wait_window(self, title: str | None = None, timeout: float = 30) -> str:
        def find():
            for wid in self.windows():
                if title is None or self.session.title(wid) == title:
                    return wid
            if not self.running():
                raise RuntimeError(f"the program ended with {self.proc.returncode}: {self.stderr()}")
            return None
        return wait_for(find, timeout, what=f"a window titled {title!r}")

    def wait_stdout(self, text: str, timeout: float = 30) -> str:
        return wait_for(lambda: text in self.stdout() and self.stdout(), timeout, what=f"{text!r} on stdout")

    def stop(self) -> None:
        stop_process(self.proc)
        self._out.close()
        self._err.close()


def web_processes(app: App) -> set[int]:
    """The WebKit web processes of a program run (its descendants)."""
    out = set()
    for pid in _children_of(app.pid):
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                out.add(pid)
        except OSError:
            continue
    return out


def windows_until_exit(app: App, session: XSession, timeout: float = 30) -> list[str]:
    """Every visible window the program shows while it runs (at most
    `timeout` seconds, scaled for the build as every wait is)."""
    seen: list[str] = []
    deadline = time.monotonic() + scaled(timeout)
    while app.running() and time.monotonic() < deadline:
        seen += session.visible_windows(app.pid)
        time.sleep(0.05)
    return seen


def install_recorder(workdir: Path, types: list[str]) -> Path:
    """Makes a recorder the default application for these MIME types of the
    program run whose folder is workdir (before it starts): it only writes
    each address it is asked to open, a line each, to the file returned."""
    opened = workdir / "opened.txt"
    script = workdir / "recorder.sh"
    workdir.mkdir(parents=True, exist_ok=True)
    script.write_text(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "{opened}"; done\n')
    script.chmod(0o755)
    apps = workdir / "data" / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (apps / "gamebox-recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
        f"Exec={script} %u\nMimeType={';'.join(types)};\n")
    config = workdir / "config"
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{t}=gamebox-recorder.desktop\n" for t in types))
    return opened


def have_tools() -> list[str]:
    """The tools the harness needs that are missing."""
    return [t for t in ("Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "xprop", "dbus-launch", "import")
            if shutil.which(t) is None]
