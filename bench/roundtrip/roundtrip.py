#!/usr/bin/env python3
"""Round trip of one page command in the real webview: from the page's call of
the invoke function to its settled promise, for an admitted plugin command
("plugin:window|get_all_windows", which passes the permission table), for
the application command "greet" and for "plugin:window|set_title" (whose
title passes the host's length bound). 3,000 sequential calls each after a
warm-up, each call timed on its own: the page is served cross-origin
isolated, where the page clock ticks in 20 microseconds (in other pages
WebKit coarsens it to whole milliseconds). Prints the median, 90th and 99th percentile and the
slowest call. The program is the test build, whose portal is
http://localhost:8001/pc.php (the port is fixed by that build's settings).

    /usr/bin/python3 bench/roundtrip/roundtrip.py [--build-dir DIR]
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
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))

import harness  # noqa: E402

PAGE = (HERE / "page.html").read_bytes()


def serve(port: int, results: dict, done: threading.Event):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(PAGE)))
            # Cross-origin isolation: the page clock's finer tick.
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.end_headers()
            self.wfile.write(PAGE)

        def do_POST(self):
            results.update(json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0))))
            self.send_response(204)
            self.end_headers()
            done.set()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    opts = parser.parse_args()
    os.environ["GAMEBOX_BUILD_DIR"] = opts.build_dir

    results: dict = {}
    done = threading.Event()
    server = serve(harness.PORTAL_PORT, results, done)
    with tempfile.TemporaryDirectory(prefix="gamebox-roundtrip-") as tmp:
        session = harness.XSession(Path(tmp)).start()
        app = harness.App(session, harness.program_path("quibex_web_app_test"), [], Path(tmp) / "run")
        try:
            if not done.wait(timeout=300):
                print("the page did not report", file=sys.stderr)
                return 1
        finally:
            app.stop()
            session.stop()
            server.shutdown()
            server.server_close()
    tick_us = results["tick"] * 1000
    print(f"page command round trip (page call to settled promise), 3000 sequential calls, each timed; "
          f"page clock tick {tick_us:.0f} us" + ("" if results["isolated"] else " (the page was not isolated)"))
    for name, label in (("admitted", "plugin:window|get_all_windows"), ("greet", "greet"),
                        ("title", "plugin:window|set_title")):
        times = [t * 1000 for t in results[name]]
        print(f"  {label:<32} median {statistics.median(times):7.1f} us   p90 {percentile(times, 90):7.1f} us   "
              f"p99 {percentile(times, 99):7.1f} us   max {max(times):8.1f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
