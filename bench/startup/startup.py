#!/usr/bin/env python3
"""Start-up time and memory of the game box against a bare WebKitGTK window.

Both programs run under the same private Xvfb with openbox and a tray, each
run with fresh home and XDG folders, and open the same page from the same
local server (http://localhost:8001/pc.php, the test build's portal). The bare
window (bench_bare_window) does what any program with a web page needs and
nothing more: a window of the game box's size, a webview and the load.

For each run:
  - time: the wall time from starting the process to the load event of the
    page it opens (the page reports the moment on the wall clock to the
    server here);
  - PSS at the load event: the proportional set size summed over the process
    and its descendants (the WebKit network and web processes). The page
    reports with a synchronous request from its load handler, and the server
    reads the memory before it answers, so the page's process is held at the
    load event while the figure is taken. (Read a few milliseconds later, the
    figure depends on how far WebKit got with its first frame after the load:
    compositor buffers and the shared memory the frame travels in, some tens
    of MiB that one program may have drawn and the other not yet.)
  - PSS settled: the same sum --settle seconds later, once the first frames
    are drawn.
  - RSS at both moments, summed over the same processes. PSS gives a page
    shared with another program's process half to each (and a page that no
    other process maps counts as private only then), so other WebKit
    programs running on the machine meanwhile (tests of others) make the PSS
    figures smaller and noisier; RSS does not depend on them (it counts a
    page that the program's own processes share once in each).
  - with --smaps DIR, every process's smaps at both moments, for
    smaps_report.py, which compares the two programs mapping by mapping.

One warm-up run of each program comes first and is not counted; then the
programs alternate in pairs (ABBA order, so that a drift of the machine's
load affects both alike), and each pair waits until the rest of the machine
is quiet (--max-busy, off by default). Medians are printed with the quartiles and the
extremes, the medians per process, the ratios game box / bare, and the median
of the time ratios within pairs.

    /usr/bin/python3 bench/startup/startup.py [--build-dir DIR] [--runs N] [--settle S] [--max-busy CPUS]
                                              [--smaps DIR] [--program EXE]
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
    """The load event of the current run: its moment, reported by the page,
    and the memory of the program's processes, read before the page's
    request is answered."""

    def __init__(self, smaps_dir: Path | None = None):
        self.cond = threading.Condition()
        self.pid = None
        self.value = None
        self.smaps_dir = smaps_dir
        self.tag = ""

    def expect(self, pid: int, tag: str = ""):
        with self.cond:
            self.pid = pid
            self.tag = tag
            self.value = None
            self.cond.notify_all()

    def reset(self):
        with self.cond:
            self.pid = None
            self.value = None

    def put(self, loaded_ms: float):
        with self.cond:
            # The process may report before the harness has noted its id.
            self.cond.wait_for(lambda: self.pid is not None, timeout=10)
            pid = self.pid
            tag = self.tag
        at_load = pss_tree(pid) if pid is not None else None
        if pid is not None and self.smaps_dir is not None and tag:
            save_smaps(pid, self.smaps_dir, tag)
        with self.cond:
            self.value = (loaded_ms, at_load)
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
                reports.put(float(body["value"]))  # the page waits for the answer meanwhile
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


def helper_kind(pid: int) -> str:
    """"network" and "web" for WebKit's helper processes, "other" for
    anything else that the program started."""
    try:
        comm = Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "other"
    if comm.startswith("WebKitNetwork"):
        return "network"
    if comm.startswith("WebKitWeb"):
        return "web"
    return "other"


def memory_kib(pid: int) -> tuple[int, int]:
    """PSS and RSS of a process in KiB."""
    pss = rss = 0
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    except OSError:
        pass
    return pss, rss


def pss_tree(pid: int) -> dict[str, int]:
    """PSS in KiB of the process ("ui") and its descendants, in total and by
    kind, and the sum of their RSS ("rss"): PSS divides a shared page among
    every process that maps it, also other programs' (other WebKit programs
    on the machine make it smaller); RSS does not depend on what else runs."""
    out = {"total": 0, "ui": 0, "network": 0, "web": 0, "other": 0, "rss": 0}
    for p in [pid] + harness._children_of(pid):
        pss, rss = memory_kib(p)
        out["ui" if p == pid else helper_kind(p)] += pss
        out["total"] += pss
        out["rss"] += rss
    return out


def save_smaps(pid: int, into: Path, tag: str) -> None:
    """Copies /proc/PID/smaps of the process and its descendants, one file
    each named TAG-KIND-PID.smaps, for smaps_report.py."""
    into.mkdir(parents=True, exist_ok=True)
    for p in [pid] + harness._children_of(pid):
        kind = "ui" if p == pid else helper_kind(p)
        try:
            text = Path(f"/proc/{p}/smaps").read_text()
        except OSError:
            continue
        (into / f"{tag}-{kind}-{p}.smaps").write_text(text)


def busy_cpus(interval: float = 0.5) -> float:
    """How many CPUs' worth of work the whole machine did over `interval`."""
    def sample() -> tuple[int, int]:
        fields = [int(x) for x in Path("/proc/stat").read_text().splitlines()[0].split()[1:]]
        idle = fields[3] + fields[4]  # idle and iowait
        return sum(fields[:8]) - idle, sum(fields[:8])
    busy0, total0 = sample()
    time.sleep(interval)
    busy1, total1 = sample()
    return (busy1 - busy0) / max(1, total1 - total0) * (os.cpu_count() or 1)


def other_webkit_processes() -> int:
    """WebKit processes on the machine (ours are all stopped between runs).
    They matter to the memory figures: PSS divides a shared page among the
    processes that map it, so another WebKit program that runs meanwhile
    makes both programs' figures smaller."""
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if Path(f"/proc/{entry}/comm").read_text().startswith("WebKit"):
                    count += 1
            except OSError:
                pass
    return count


def wait_for_quiet(max_busy: float, timeout: float) -> float:
    """Waits until other work on the machine uses at most `max_busy` CPUs and
    no other WebKit program runs (a shared machine: builds and tests of
    others come and go), at most `timeout` seconds; returns the last CPU
    reading, or infinity when WebKit processes of others still ran."""
    deadline = time.monotonic() + timeout
    while True:
        busy = busy_cpus()
        others = other_webkit_processes()
        if (busy <= max_busy and not others) or time.monotonic() > deadline:
            return busy if not others else float("inf")


class Run:
    def __init__(self, ms: float, at_load: dict[str, int], settled: dict[str, int]):
        self.ms = ms
        self.at_load = at_load
        self.settled = settled


def run_once(session, exe: Path, args: list[str], reports: LoadReports, workdir: Path, settle: float,
             tag: str = "") -> Run:
    reports.reset()
    app = harness.App(session, exe, args, workdir)
    # The wall-clock moment of the process start (App notes it on the
    # monotonic clock just before it starts the process).
    started = time.time() - (time.monotonic() - app.started_at)
    reports.expect(app.pid, tag)
    try:
        loaded_ms, at_load = reports.wait(timeout=90)
        if not app.running():
            raise RuntimeError(f"{exe.name} ended early: {app.stderr()}")
        time.sleep(settle)
        settled = pss_tree(app.pid)
        if reports.smaps_dir is not None and tag:
            save_smaps(app.pid, reports.smaps_dir / "settled", tag)
    finally:
        app.stop()
    return Run(loaded_ms - started * 1000.0, at_load, settled)


def quartiles(values: list[float]) -> tuple[float, float, float]:
    if len(values) < 2:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[1], q[2]


def summary(values: list[float], unit: str, scale: float = 1.0, digits: int = 0) -> str:
    v = [x * scale for x in values]
    q1, med, q3 = quartiles(v)
    f = f"{{:.{digits}f}}"
    return (f"{f.format(med):>7} {unit}  (quartiles {f.format(q1)} - {f.format(q3)}, "
            f"range {f.format(min(v))} - {f.format(max(v))})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    parser.add_argument("--runs", type=int, default=9, help="counted runs of each program (default 9)")
    parser.add_argument("--settle", type=float, default=0.5,
                        help="seconds after the load event at which the settled PSS is read (default 0.5)")
    parser.add_argument("--max-busy", type=float, default=0,
                        help="before each pair of runs, wait (at most two minutes) until the rest of the machine "
                             "keeps at most this many CPUs busy (default 0: no wait; on a machine that others share "
                             "the ABBA order alone has to do)")
    parser.add_argument("--smaps", type=Path, default=None,
                        help="copy every process's /proc/PID/smaps at the load event into this folder, and once "
                             "settled into its subfolder settled/, one file per process and run (read them with "
                             "smaps_report.py)")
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

    reports = LoadReports(opts.smaps)
    servers = make_server(reports, harness.PORTAL_PORT)
    url = f"http://localhost:{harness.PORTAL_PORT}/pc.php"
    subjects = [("game box", program, []), ("bare WebKitGTK", bare, [url])]
    results: dict[str, list[Run]] = {name: [] for name, _, _ in subjects}
    with tempfile.TemporaryDirectory(prefix="gamebox-startup-") as tmp:
        session = harness.XSession(Path(tmp)).start()
        try:
            for name, exe, args in subjects:  # warm the page cache; not counted
                run_once(session, exe, args, reports, Path(tmp) / f"warm-{len(name)}", 0)
            busy_before: list[float] = []
            for i in range(opts.runs):
                if opts.max_busy > 0:
                    busy_before.append(wait_for_quiet(opts.max_busy, timeout=120))
                order = subjects if i % 2 == 0 else list(reversed(subjects))
                for name, exe, args in order:
                    tag = f"{'gamebox' if exe == program else 'bare'}-run{i}"
                    results[name].append(
                        run_once(session, exe, args, reports, Path(tmp) / f"run{i}-{len(name)}", opts.settle, tag))
        finally:
            session.stop()
            for s in servers:
                s.shutdown()
                s.server_close()

    mib = 1 / 1024
    print(f"start-up to the page's load event, and PSS of the process tree; {opts.runs} runs each, "
          f"medians with quartiles and range")
    if busy_before:
        loud = sum(1 for b in busy_before if b > opts.max_busy)
        finite = [b for b in busy_before if b != float("inf")] or [0.0]
        print(f"  other work on the machine before each pair of runs: median {statistics.median(finite):.1f} "
              f"CPUs busy; {loud} of {len(busy_before)} pairs started above {opts.max_busy:g} CPUs or beside "
              f"another WebKit program")
    medians = {}
    for name, runs in results.items():
        ms = [r.ms for r in runs]
        load = [r.at_load["total"] for r in runs]
        settled = [r.settled["total"] for r in runs]
        rss_load = [r.at_load["rss"] for r in runs]
        rss_settled = [r.settled["rss"] for r in runs]
        medians[name] = (statistics.median(ms), statistics.median(load), statistics.median(settled),
                         statistics.median(rss_load), statistics.median(rss_settled))
        print(f"  {name}")
        print(f"    time to load event  {summary(ms, 'ms')}")
        print(f"    PSS at load event   {summary(load, 'MiB', mib, 1)}")
        print(f"    PSS settled         {summary(settled, 'MiB', mib, 1)}")
        print(f"    RSS at load event   {summary(rss_load, 'MiB', mib, 1)}")
        print(f"    RSS settled         {summary(rss_settled, 'MiB', mib, 1)}")
        for label, key in (("at load", "at_load"), ("settled", "settled")):
            parts = []
            for kind in ("ui", "network", "web", "other"):
                values = [getattr(r, key)[kind] for r in runs]
                if any(values):
                    parts.append(f"{kind} {statistics.median(values) * mib:.1f}")
            print(f"    by process {label:<8} {', '.join(parts)} (MiB, medians)")
        print(f"    runs, ms            {[round(x) for x in ms]}")
    (gt, gl, gs, grl, grs), (bt, bl, bs, brl, brs) = medians["game box"], medians["bare WebKitGTK"]
    print(f"  ratio game box / bare: time {gt / bt:.2f} x, PSS at load event {gl / bl:.2f} x, "
          f"PSS settled {gs / bs:.2f} x")
    print(f"  difference game box - bare: PSS at load event {(gl - bl) * mib:+.1f} MiB, settled "
          f"{(gs - bs) * mib:+.1f} MiB; RSS at load event {(grl - brl) * mib:+.1f} MiB ({grl / brl:.3f} x), "
          f"settled {(grs - brs) * mib:+.1f} MiB ({grs / brs:.3f} x)")
    # The two runs of a pair ran back to back, so the ratio within a pair is
    # less affected by what the rest of the machine did meanwhile.
    pairs = [g.ms / b.ms for g, b in zip(results["game box"], results["bare WebKitGTK"])]
    q1, med, q3 = quartiles(pairs)
    print(f"  time ratio within pairs: median {med:.2f} x (quartiles {q1:.2f} - {q3:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
