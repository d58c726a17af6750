#!/usr/bin/env python3
"""Start-up time and memory of the game box against a bare WebKitGTK window.

For each program, several runs under a private Xvfb with openbox: the wall
time from starting the process to the load event of the page it opens (the
page reports the moment on the wall clock to a local server), and the memory
at that moment (PSS summed over the process and its descendants, the WebKit
processes included). Medians are printed with the ratios game box / bare.

The game box is the test build (its portal is http://localhost:18931/pc.php,
served here by this script); the bare window opens the same address.

    /usr/bin/python3 bench/startup/startup.py [--build-dir DIR] [--runs N]
"""

from __future__ import annotations

import argparse
import http.server
import json
import os
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))

import harness  # noqa: E402

PAGE = (HERE / "page.html").read_bytes()


class LoadReports:
    def __init__(self):
        self.cond = threading.Condition()
        self.value = None

    def reset(self):
        with self.cond:
            self.value = None

    def put(self, value):
        with self.cond:
            self.value = value
            self.cond.notify_all()

    def wait(self, timeout: float):
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.value is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("the page did not report its load event")
                self.cond.wait(left)
            return self.value


def make_server(reports: LoadReports, port: int) -> list[http.server.ThreadingHTTPServer]:
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(PAGE)

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
            if body.get("key") == "loaded":
                reports.put(float(body["value"]))
            self.send_response(204)
            self.end_headers()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    class Server6(Server):
        address_family = __import__("socket").AF_INET6

    deadline = time.monotonic() + 300  # another run on this machine may hold the port
    while True:
        try:
            servers = [Server(("127.0.0.1", port), Handler)]
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(1)
    try:
        servers.append(Server6(("::1", port), Handler))
    except OSError:
        pass
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    return servers


def pss_kib(pid: int) -> int:
    total = 0
    for p in [pid] + harness._children_of(pid):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
        except OSError:
            pass
    return total


def run_once(session, exe: Path, args: list[str], reports: LoadReports, workdir: Path) -> tuple[float, int]:
    reports.reset()
    started = time.time()
    app = harness.App(session, exe, args, workdir)
    try:
        loaded_ms = reports.wait(timeout=90)
        pss = pss_kib(app.pid)
    finally:
        app.stop()
    return loaded_ms / 1000.0 - started, pss


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--program", default=None, help="the game box (default: the build's quibex_web_app_test)")
    parser.add_argument("--bare", default=None, help="the bare window (default: the build's bench_bare_window)")
    opts = parser.parse_args()

    os.environ["GAMEBOX_BUILD_DIR"] = opts.build_dir
    build = Path(opts.build_dir)
    program = Path(opts.program) if opts.program else harness.program_path("quibex_web_app_test")
    bare = Path(opts.bare) if opts.bare else next(
        (p for p in (build / "bench" / "startup" / "bench_bare_window", build / "bench_bare_window") if p.exists()),
        None)
    if bare is None:
        print("bench_bare_window is not built (bench/startup/CMakeLists.txt)", file=sys.stderr)
        return 2

    reports = LoadReports()
    servers = make_server(reports, harness.PORTAL_PORT)
    url = f"http://localhost:{harness.PORTAL_PORT}/pc.php"
    results: dict[str, list[tuple[float, int]]] = {"game box": [], "bare WebKitGTK": []}
    with tempfile.TemporaryDirectory(prefix="gamebox-startup-") as tmp:
        session = harness.XSession(Path(tmp)).start()
        try:
            subjects = [("game box", program, []), ("bare WebKitGTK", bare, [url])]
            for name, exe, args in subjects:  # warm the page cache; not counted
                run_once(session, exe, args, reports, Path(tmp) / f"warm-{len(name)}")
            for i in range(opts.runs):
                for name, exe, args in subjects:
                    results[name].append(run_once(session, exe, args, reports, Path(tmp) / f"run{i}-{len(name)}"))
        finally:
            session.stop()
            for s in servers:
                s.shutdown()
                s.server_close()

    medians = {name: (statistics.median(t for t, _ in runs), statistics.median(m for _, m in runs))
               for name, runs in results.items()}
    print(f"start-up to the page's load event and PSS at that moment, median of {opts.runs} runs")
    for name, (t, m) in medians.items():
        spread = [round(t * 1000) for t, _ in results[name]]
        print(f"  {name:<15} {t * 1000:7.0f} ms   PSS {m / 1024:7.1f} MiB   (runs, ms: {spread})")
    (gt, gm), (bt, bm) = medians["game box"], medians["bare WebKitGTK"]
    print(f"  {'ratio':<15} {gt / bt:7.2f} x           {gm / bm:7.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
