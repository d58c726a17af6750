#!/usr/bin/env python3
"""Memory of windows that a portal page opens, by kind of window.

The game box (the test build, whose portal is http://localhost:8001/pc.php:
the port is fixed by that build's settings) opens a page from a local server
here; after its load event the page asks the host for N windows through the
page bridge, as the page scripts do:

  - "popup": windows with the main window as their parent, as window.open
    makes them (login and other pop-ups of the portal);
  - "link": windows without a parent, as the portal's marked links make them
    (the game windows).

When every window has reported its load event, the harness waits --settle
seconds and reads the PSS summed over the program's process tree (the WebKit
network and web processes included) and counts the web processes. The kinds
alternate (ABBA), --runs runs each; medians are printed.

    /usr/bin/python3 bench/startup/windows.py [--build-dir DIR] [--runs N] [--windows N] [--settle S] [--program P]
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
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import startup  # noqa: E402

PORTAL = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>windows benchmark</title></head><body>
<p>windows benchmark</p>
<script>
window.addEventListener("load", function () {
  setTimeout(function () {
    const kind = %(kind)s, count = %(count)d;
    for (let i = 0; i < count; i++) {
      const options = {url: location.origin + "/window.html?" + i, title: "w" + i, width: 800, height: 600};
      if (kind === "popup") options.parent = "main";
      new window.__BRIDGE__.bridgeWindow.BridgeWindow("bench" + i, options);
    }
  }, 0);
});
</script></body></html>"""

WINDOW = b"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>window</title></head><body><p>window</p>
<script>
window.addEventListener("load", function () {
  fetch("/report", {method: "POST", body: JSON.stringify({key: "window", value: location.search})});
});
</script></body></html>"""


class Loads:
    def __init__(self):
        self.cond = threading.Condition()
        self.seen: set[str] = set()

    def reset(self):
        with self.cond:
            self.seen = set()

    def put(self, value: str):
        with self.cond:
            self.seen.add(value)
            self.cond.notify_all()

    def wait(self, count: int, timeout: float):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.seen) >= count, timeout=timeout):
                raise TimeoutError(f"{len(self.seen)} of {count} windows reported their load event")


def serve(port: int, loads: Loads, state: dict):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            if self.path.startswith("/window.html"):
                body = WINDOW
            else:
                body = (PORTAL % {"kind": json.dumps(state["kind"]), "count": state["count"]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
            if body.get("key") == "window":
                loads.put(str(body.get("value")))
            self.send_response(204)
            self.end_headers()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def web_processes(pid: int) -> int:
    return sum(1 for p in harness._children_of(pid) if startup.helper_kind(p) == "web")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--windows", type=int, default=5)
    parser.add_argument("--settle", type=float, default=0.5)
    parser.add_argument("--program", default=None, help="the game box (default: the build's quibex_web_app_test)")
    opts = parser.parse_args()
    os.environ["GAMEBOX_BUILD_DIR"] = opts.build_dir
    program = Path(opts.program) if opts.program else harness.program_path("quibex_web_app_test")

    loads = Loads()
    state = {"kind": "popup", "count": opts.windows}
    server = serve(harness.PORTAL_PORT, loads, state)
    kinds = ["popup", "link"]
    results: dict[str, list[tuple[int, int]]] = {k: [] for k in kinds}
    with tempfile.TemporaryDirectory(prefix="gamebox-windows-") as tmp:
        session = harness.XSession(Path(tmp)).start()
        try:
            for i in range(opts.runs + 1):  # the first round warms the caches and is not counted
                for kind in (kinds if i % 2 == 0 else list(reversed(kinds))):
                    state["kind"] = kind
                    loads.reset()
                    app = harness.App(session, program, [], Path(tmp) / f"run{i}-{kind}")
                    try:
                        loads.wait(opts.windows, timeout=120)
                        time.sleep(opts.settle)
                        pss = startup.pss_tree(app.pid)["total"]
                        webs = web_processes(app.pid)
                    finally:
                        app.stop()
                    if i:
                        results[kind].append((pss, webs))
        finally:
            session.stop()
            server.shutdown()
            server.server_close()
    print(f"the portal page and {opts.windows} windows it opens: PSS of the process tree {opts.settle:g} s after "
          f"the last load event, median of {opts.runs} runs")
    for kind in kinds:
        pss = [p for p, _ in results[kind]]
        webs = [w for _, w in results[kind]]
        print(f"  {kind:<6} {statistics.median(pss) / 1024:7.1f} MiB  (range {min(pss) / 1024:.1f} - "
              f"{max(pss) / 1024:.1f})  web processes {statistics.median(webs):g}")
    ratio = statistics.median(p for p, _ in results["popup"]) / statistics.median(p for p, _ in results["link"])
    print(f"  popup / link {ratio:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
