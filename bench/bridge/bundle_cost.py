#!/usr/bin/env python3
"""Cost of the page bridge bundle in the real script engine: a bare WebKitGTK
window (bench_bare_window) opens a page from a local server; the page
evaluates the bundle text on top of the host's internal page script, as a
new document does when it starts, and times it: once in the fresh web
process (the first document of a window: cold), then again and again (later
documents of the same process: warm).

Each evaluation gets a text of its own (a numbered comment at the end), so
that the engine's cache of compiled code for a text it has seen does not
answer in its place. The page is served cross-origin isolated, where the
page clock ticks in 20 microseconds. With --compare, a second text is timed
the same way; the two alternate, one fresh program per text and round.
Printed are the medians over the rounds of the cold time and of the median
warm time.

    /usr/bin/python3 bench/bridge/bundle_cost.py [--build-dir DIR] [--bundle FILE] [--compare FILE] [--rounds N]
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

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>bundle cost</title></head><body><script>
(async function () {
  const internal = await (await fetch("/internal.js")).text();
  (0, eval)(internal);
  const source = await (await fetch("/" + location.search.slice(1))).text();
  let serial = 0;
  function once() {
    const t = performance.now();
    (0, eval)(source + "\\n//# " + (serial++));
    return performance.now() - t;
  }
  const cold = once();
  const warm = [];
  for (let i = 0; i < 200; i++) warm.push(once());
  await fetch("/report", { method: "POST", body: JSON.stringify({ cold: cold, warm: warm }) });
})();
</script></body></html>"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    parser.add_argument("--bundle", default=None, help="the bundle (default: the build's joined bridge.js)")
    parser.add_argument("--compare", default=None, help="a second bundle text to time beside it")
    parser.add_argument("--rounds", type=int, default=7)
    opts = parser.parse_args()
    build = Path(opts.build_dir)
    files = {"a.js": Path(opts.bundle) if opts.bundle else build / "generated" / "pages" / "bridge.js",
             "internal.js": HERE.parent.parent / "host" / "scripts" / "internal.js"}
    if opts.compare:
        files["b.js"] = Path(opts.compare)
    texts = [name for name in ("a.js", "b.js") if name in files]
    bare = build / "bench" / "startup" / "bench_bare_window"

    report: dict = {}
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            name = self.path.lstrip("/")
            body = files[name].read_bytes() if name in files else PAGE.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript" if name in files else "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            # Cross-origin isolation: the page clock's finer tick.
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            report.update(json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0))))
            self.send_response(204)
            self.end_headers()
            done.set()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}/page.html?"
    cold: dict[str, list[float]] = {t: [] for t in texts}
    warm: dict[str, list[float]] = {t: [] for t in texts}
    with tempfile.TemporaryDirectory(prefix="gamebox-bundle-cost-") as tmp:
        session = harness.XSession(Path(tmp)).start()
        try:
            for r in range(opts.rounds):
                for name in (texts if r % 2 == 0 else list(reversed(texts))):
                    report.clear()
                    done.clear()
                    app = harness.App(session, bare, [base + name], Path(tmp) / f"run{r}-{name}")
                    try:
                        if not done.wait(timeout=300):
                            print("the page did not report", file=sys.stderr)
                            return 1
                    finally:
                        app.stop()
                    cold[name].append(report["cold"])
                    warm[name].append(statistics.median(report["warm"]))
        finally:
            session.stop()
            server.shutdown()
            server.server_close()
    print(f"bridge bundle evaluation on top of the internal script, {opts.rounds} rounds, one fresh web process "
          f"per text and round; medians over the rounds (ms)")
    for name in texts:
        print(f"  {str(files[name]):<48} {files[name].stat().st_size:6d} bytes   cold {statistics.median(cold[name]):6.2f}"
              f"   warm {statistics.median(warm[name]):6.2f}   (cold runs {[round(x, 2) for x in cold[name]]})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
