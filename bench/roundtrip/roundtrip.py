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

    /usr/bin/python3 bench/roundtrip/roundtrip.py [--build-dir DIR]... [--runs N] [--hops [--sched]] [--gc]

Each run also says how busy the whole machine was meanwhile: on a shared
machine the p99 follows that figure more than anything in the program.

--build-dir given twice compares two builds: their runs interleave as
A B B A A B ..., and the summary gives, per build, the median of the per-run
p50 and p99 with their range.

--hops splits every call at the host's own timestamps; it needs a build
configured with -DGAMEBOX_IPC_TRACE=ON, which writes them to standard error.
The page notes when its request event was made and posted and when the
answer's event was made and seen; the host notes (wall clock) when the
message reached its handler and when the answer was handed back. The hops:
  page-out   invoke called -> request event made (page's JSON, promise)
  post       request event made -> relay's postMessage returned
  up         postMessage returned -> host handler entered (web process
             IPC, UI process IPC thread, UI main loop wake-up)
  host       host handler entered -> answer handed to WebKit
  down       answer handed to WebKit -> answer event made in the relay (IPC,
             web process wake-up, reply promise)
  page-in    answer event made -> page's promise settled
--sched (as root) records the scheduler with perf meanwhile and tells, per
command, how long the threads on a call's path (the main threads of the
program and of its web process and their IPC receiving threads) waited for a
processor inside the call, how often the web process's collector helpers
were woken, and the p99 of the calls that neither waited nor met a
collection. --gc has JavaScriptCore log its collections and counts them.

up and down compare the page's clock (performance.timeOrigin + now()) with
the host's CLOCK_REALTIME; an offset between the two moves time from one to
the other but not their sum, nor the tail above each hop's median.
"""

from __future__ import annotations

import argparse
import bisect
import http.server
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))

import harness  # noqa: E402

PAGE = (HERE / "page.html").read_bytes()
COMMANDS = (("admitted", "plugin:window|get_all_windows"), ("greet", "greet"), ("title", "plugin:window|set_title"))
HOPS = ("page-out", "post", "up", "host", "down", "page-in")
FIELDS = 7  # per call in the page's hop record


def serve(port: int, page: bytes, results: dict, done: threading.Event):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            # Cross-origin isolation: the page clock's finer tick.
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
            self.end_headers()
            self.wfile.write(page)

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


def process_tree(pid: int) -> dict[int, str]:
    """A process and all its descendants, with their names."""
    found, todo = {}, [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/comm") as f:
                found[p] = f.read().strip()
        except OSError:
            continue
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def one_run(build_dir: str, hops: bool, sched_dir: Path | None = None) -> tuple[dict, str, dict[int, str]]:
    """The page's report, the program's standard error and (with sched_dir)
    its process ids of one run; with sched_dir, the kernel's scheduler events
    of the whole machine are recorded there meanwhile (perf sched)."""
    os.environ["GAMEBOX_BUILD_DIR"] = build_dir
    pids: dict[int, str] = {}
    page = PAGE.replace(b"const HOPS = false;", b"const HOPS = true;") if hops else PAGE
    results: dict = {}
    done = threading.Event()
    server = serve(harness.PORTAL_PORT, page, results, done)
    try:
        with tempfile.TemporaryDirectory(prefix="gamebox-roundtrip-") as tmp:
            session = harness.XSession(Path(tmp)).start()  # stops what it started when it fails
            perf = None
            try:
                if sched_dir is not None:
                    perf = subprocess.Popen(["perf", "sched", "record", "-k", "CLOCK_MONOTONIC", "-a", "-o",
                                             str(sched_dir / "perf.data")],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                app = harness.App(session, harness.program_path("quibex_web_app_test"), [], Path(tmp) / "run")
                try:
                    if not done.wait(timeout=300):
                        raise RuntimeError("the page did not report")
                    if perf is not None:
                        pids = process_tree(app.pid)
                finally:
                    app.stop()
                return results, app.stderr(), pids
            finally:
                if perf is not None:
                    perf.send_signal(signal.SIGINT)
                    perf.wait(timeout=120)
                session.stop()
    finally:
        server.shutdown()
        server.server_close()


def cpu_times() -> tuple[int, int]:
    """The machine's (busy, all) processor time so far, in clock ticks."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + fields[4]  # idle and waiting for I/O
    return sum(fields) - idle, sum(fields)


def times_of(results: dict, name: str) -> list[float]:
    """Per-call round trips in microseconds."""
    entry = results[name]
    return [t * 1000 for t in (entry["times"] if isinstance(entry, dict) else entry)]


def split_hops(results: dict, name: str, host: dict[int, tuple[int, int, int]]) -> list[dict]:
    """Per call: its round trip and hops in microseconds (calls the host did not trace are left out)."""
    origin = results["timeOrigin"]  # ms since the epoch
    raw = results[name]["hops"]
    calls = []
    for i in range(len(raw) // FIELDS):
        rid, t0, tq, tp, tr, _tl, t1 = raw[i * FIELDS:(i + 1) * FIELDS]
        stamp = host.get(int(rid))
        if stamp is None:
            continue
        wall, received, answered = stamp
        recv_ms = wall / 1e6
        sent_ms = (wall + answered - received) / 1e6
        calls.append({
            "id": int(rid),
            "start": origin + t0,  # page's wall clock, ms
            "end": origin + t1,
            "total": (t1 - t0) * 1000,
            "page-out": (tq - t0) * 1000,
            "post": (tp - tq) * 1000,
            "up": (recv_ms - (origin + tp)) * 1000,
            "host": (answered - received) / 1000,
            "down": ((origin + tr) - sent_ms) * 1000,
            "page-in": (t1 - tr) * 1000,
        })
    return calls


HOST_STEPS = ("read", "parse", "attribute", "dispatch", "answer")


def host_stamps(stderr: str) -> tuple[dict[int, tuple[int, int, int]], dict[int, list[int]]]:
    """The host's trace lines by request id: (wall, received, answered) and
    the host's steps in ns (message read, request parsed, page attributed,
    command dispatched up to its answer, answer handed to WebKit). Ids
    restart with each page, so the last line of an id wins: the bench page
    is the last one loaded."""
    stamps, steps = {}, {}
    for line in stderr.splitlines():
        parts = line.split()
        if len(parts) == 9 and parts[0] == "ipc-trace":
            wall, received, answered, *marks = map(int, parts[2:])
            stamps[int(parts[1])] = (wall, received, answered)
            points = [received] + marks + [answered]
            steps[int(parts[1])] = [b - a for a, b in zip(points, points[1:])]
    return stamps, steps


SCHED_LINE = re.compile(r"^\s*([\d.]+)\s+\[\d+\]\s+(.+?)\[(\d+)(?:/(\d+))?\]\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)")


def sched_delays(data: Path, pids: dict[int, str]) -> list[tuple[int, int, str]]:
    """Every wait of the program's threads for a processor after a wake-up
    (CLOCK_MONOTONIC ns, start and end) with the thread's process name."""
    out = subprocess.run(["perf", "sched", "timehist", "-i", str(data), "-p", ",".join(map(str, pids))],
                         capture_output=True, text=True).stdout
    waits = []
    for line in out.splitlines():
        m = SCHED_LINE.match(line)
        if not m:
            continue
        pid = int(m.group(4) or m.group(3))
        at, delay, run = float(m.group(1)), float(m.group(6)), float(m.group(7))
        if delay <= 0:
            continue
        end = int((at - run / 1000) * 1e9)
        waits.append((end - int(delay * 1e6), end, f"{pids.get(pid, '?')}/{m.group(2)}"))
    waits.sort()
    return waits


def on_path(who: str) -> bool:
    """A thread every round trip passes through: the main threads of the
    program and of its web process, and their IPC receiving threads."""
    process, thread = who.split("/", 1)
    return thread == process or thread == "ReceiveQueue"


def report_sched(calls: list[dict], waits: list[tuple[int, int, str]], wall_minus_mono: float) -> None:
    """How long the threads that carry a call waited for a processor inside
    it, for all calls and for the slowest 1%; and how often the web
    process's garbage collector helpers were woken inside a call."""
    starts = [w[0] for w in waits]
    longest = max((w[1] - w[0] for w in waits), default=0)

    def waited(c: dict) -> tuple[float, dict[str, float], bool]:
        lo = int(c["start"] * 1e6 - wall_minus_mono)
        hi = int(c["end"] * 1e6 - wall_minus_mono)
        spans, by, gc = [], {}, False
        for i in range(bisect.bisect_left(starts, lo - longest), bisect.bisect_right(starts, hi)):
            s, e, who = waits[i]
            s, e = max(s, lo), min(e, hi)
            if e <= s:
                continue
            by[who] = by.get(who, 0.0) + (e - s) / 1000
            gc = gc or "HeapHelper" in who
            if on_path(who):
                spans.append((s, e))
        # The union: two threads waiting at once delay the call once.
        total, reach = 0, None
        for s, e in sorted(spans):
            if reach is None or s > reach:
                total += e - s
                reach = e
            elif e > reach:
                total += e - reach
                reach = e
        return total / 1000, by, gc

    cut = percentile([c["total"] for c in calls], 99)
    median_total = statistics.median(c["total"] for c in calls)
    every = [waited(c) for c in calls]
    tail = [w for c, w in zip(calls, every) if c["total"] >= cut]
    excess = sum(c["total"] - median_total for c in calls if c["total"] >= cut)
    by: dict[str, float] = {}
    for _, b, _ in tail:
        for who, us in b.items():
            by[who] = by.get(who, 0.0) + us
    top = sorted(by.items(), key=lambda kv: -kv[1])[:6]
    print(f"    waits for a processor of the threads on the call's path (union): median call "
          f"{statistics.median(w[0] for w in every):.0f} us, slowest 1% median {statistics.median(w[0] for w in tail):.0f} us; "
          f"in the slowest 1% they cover {100 * sum(w[0] for w in tail) / (excess or 1):.0f}% of the excess over the median call")
    print(f"    calls during which the web process's GC helper threads were woken: all {100 * sum(w[2] for w in every) / len(every):.1f}%, "
          f"slowest 1% {100 * sum(w[2] for w in tail) / len(tail):.0f}%")
    # What the calls would look like on a quieter machine: those whose path
    # waited less than a bound for a processor and that met no collection.
    parts = []
    for bound in (100, 200, 300, 500):
        calm = [c["total"] for c, w in zip(calls, every) if w[0] < bound and not w[2]]
        if len(calm) >= 100:
            parts.append(f"< {bound} us: {len(calm)} calls, p50 {statistics.median(calm):.0f} p99 {percentile(calm, 99):.0f}")
    if parts:
        print("    calls without GC whose path waited for a processor " + "; ".join(parts))
    print("    waiting threads in the slowest 1% (sum): " + "  ".join(f"{who} {us:.0f}us" for who, us in top))


def report_gc(stderr: str) -> None:
    """The garbage collections that JavaScriptCore logged (JSC_logGC) in the
    program's processes, per heap: how many, of which kind, and their pauses;
    with a trace build also how much each command left on the heap between
    two collections (the heap's size at a collection's start less its size
    after the one before, over the commands between them)."""
    kinds: dict[str, list[str]] = {}
    pauses: dict[str, list[float]] = {}
    per_call: dict[str, list[tuple[float, int]]] = {}
    last_id, after = 0, {}
    # The host's trace lines can split a GC line: read both in one pass.
    pattern = re.compile(r"ipc-trace (\d+)[ \d]*\n"
                         r"|GC<0x([0-9a-f]+)>: START \w+ (\d+)kb => (\w+)Collection"
                         r"|=> (\d+)kb, p=([\d.]+)ms \(max [\d.]+\), cycle [\d.]+ms END")
    heap = None  # the collection under way: its end belongs to the last one started
    for m in pattern.finditer(stderr):
        if m.group(1):
            last_id = int(m.group(1))
        elif m.group(2):
            heap, size = m.group(2), int(m.group(3))
            kinds.setdefault(heap, []).append(m.group(4))
            if heap in after and last_id > after[heap][0]:
                since, left = after[heap]
                per_call.setdefault(heap, []).append(((size - left) * 1024, last_id - since))
        elif heap is not None:
            after[heap] = (last_id, int(m.group(5)))
            pauses.setdefault(heap, []).append(float(m.group(6)))
    if not kinds:
        print("  no collections logged")
    for heap, ks in sorted(kinds.items(), key=lambda kv: -len(kv[1])):
        ps = sorted(pauses.get(heap, []))
        line = f"  heap {heap}: {len(ks)} collections ({ks.count('Full')} full, {ks.count('Eden')} eden)"
        if ps:
            line += f"; pauses median {statistics.median(ps):.2f} ms, max {ps[-1]:.2f} ms, sum {sum(ps):.1f} ms"
        if per_call.get(heap):
            grown = sum(b for b, _ in per_call[heap])
            calls = sum(n for _, n in per_call[heap])
            line += f"; {grown / calls:.0f} bytes a command ({calls} commands)"
        print(line)


def report_hops(results: dict, stderr: str, waits: list[tuple[int, int, str]] | None = None) -> None:
    stamps, steps = host_stamps(stderr)
    if not stamps:
        print("  no host timestamps: --hops needs a build configured with -DGAMEBOX_IPC_TRACE=ON")
        return
    # Request ids run on across the three commands of the page.
    for name, label in COMMANDS:
        calls = split_hops(results, name, stamps)
        if not calls:
            continue
        print(f"  {label}: {len(calls)} calls traced; per hop median / p99 / max (us)")
        medians = {h: statistics.median(c[h] for c in calls) for h in HOPS}
        print("    " + "  ".join(f"{h} {medians[h]:.0f}/{percentile([c[h] for c in calls], 99):.0f}/"
                                 f"{max(c[h] for c in calls):.0f}" for h in HOPS))
        ids = [c["id"] for c in calls]
        print("    host steps median / p99 (us): " + "  ".join(
            f"{step} {statistics.median(steps[i][k] for i in ids) / 1000:.1f}/"
            f"{percentile([steps[i][k] for i in ids], 99) / 1000:.1f}" for k, step in enumerate(HOST_STEPS)))
        # The slowest 1%: where their time above the usual went.
        cut = percentile([c["total"] for c in calls], 99)
        tail = [c for c in calls if c["total"] >= cut]
        share = {h: 0.0 for h in HOPS}
        worst = {h: 0 for h in HOPS}
        for c in tail:
            excess = {h: max(0.0, c[h] - medians[h]) for h in HOPS}
            for h in HOPS:
                share[h] += excess[h]
            worst[max(excess, key=excess.get)] += 1
        total_excess = sum(share.values()) or 1.0
        print(f"    slowest 1% ({len(tail)} calls, >= {cut:.0f} us): share of their excess over the hop medians: "
              + "  ".join(f"{h} {100 * share[h] / total_excess:.0f}%" for h in HOPS))
        print("    hop holding most of each slow call's excess: "
              + "  ".join(f"{h} {worst[h]}" for h in HOPS if worst[h]))
        bounds = (100, 200, 500, 1000, 2000, 5000)
        for h in ("up", "host", "down", "page-in"):
            values = [c[h] - medians[h] for c in calls]
            counts = [sum(1 for v in values if v >= b) for b in bounds]
            print(f"    {h:<8} calls above its median by >= " +
                  "  ".join(f"{b}us:{n}" for b, n in zip(bounds, counts)))
        if waits is not None:
            report_sched(calls, waits, statistics.median(w - m for w, m, _ in stamps.values()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", action="append", default=[],
                        help="the build to run (twice: compare two builds, interleaved)")
    parser.add_argument("--runs", type=int, default=1, help="runs per build (a fresh program each)")
    parser.add_argument("--hops", action="store_true", help="split each call at the host's timestamps")
    parser.add_argument("--gc", action="store_true",
                        help="have JavaScriptCore log its collections (JSC_logGC, also in the web process) "
                             "and count them; the log itself costs time")
    parser.add_argument("--sched", action="store_true",
                        help="with --hops: record the scheduler (perf sched, as root) and tell how long the "
                             "program's threads waited for a processor inside each call")
    opts = parser.parse_args()
    builds = [str(Path(b).resolve()) for b in opts.build_dir or [os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build")]]
    if len(builds) > 2:
        parser.error("at most two builds")

    if opts.gc:
        os.environ["JSC_logGC"] = "true"  # the program's environment; its web processes inherit it
    # A B B A A B ...: neither build always runs first in a pair.
    order = []
    for r in range(opts.runs):
        pair = list(range(len(builds)))
        order += pair if r % 2 == 0 else pair[::-1]
    summary: dict[int, dict[str, list[tuple[float, float]]]] = {b: {n: [] for n, _ in COMMANDS} for b in range(len(builds))}
    for b in order:
        with tempfile.TemporaryDirectory(prefix="gamebox-sched-") as sched_tmp:
            sched_dir = Path(sched_tmp) if opts.sched and opts.hops else None
            for attempt in range(3):
                try:
                    busy_before, all_before = cpu_times()
                    results, stderr, pids = one_run(builds[b], opts.hops, sched_dir)
                    busy_after, all_after = cpu_times()
                    break
                except Exception as error:  # noqa: BLE001 - a loaded machine can fail a start-up; run again
                    if attempt == 2:
                        raise
                    print(f"  (run failed: {type(error).__name__}: {error}; again)", flush=True)
            waits = sched_delays(sched_dir / "perf.data", pids) if sched_dir is not None and pids else None
        tick_us = results["tick"] * 1000
        # How busy the whole machine was meanwhile (this run's program included).
        busy = 100 * (busy_after - busy_before) / max(1, all_after - all_before)
        print(f"{builds[b]}: 3000 sequential calls a command, each timed; page clock tick {tick_us:.0f} us"
              + ("" if results["isolated"] else " (the page was not isolated)")
              + f"; machine {busy:.0f}% busy ({os.cpu_count()} processors)", flush=True)
        for name, label in COMMANDS:
            times = times_of(results, name)
            p50, p99 = statistics.median(times), percentile(times, 99)
            summary[b][name].append((p50, p99))
            print(f"  {label:<32} median {p50:7.1f} us   p90 {percentile(times, 90):7.1f} us   "
                  f"p99 {p99:7.1f} us   max {max(times):8.1f} us", flush=True)
        if opts.hops:
            report_hops(results, stderr, waits)
        if opts.gc:
            report_gc(stderr)
    if opts.runs > 1 or len(builds) > 1:
        print(f"summary: median of the per-run figures [min-max], {opts.runs} runs a build")
        for b, build in enumerate(builds):
            print(f"  {build}")
            for name, label in COMMANDS:
                p50s = [r[0] for r in summary[b][name]]
                p99s = [r[1] for r in summary[b][name]]
                print(f"    {label:<32} p50 {statistics.median(p50s):6.0f} [{min(p50s):.0f}-{max(p50s):.0f}] us   "
                      f"p99 {statistics.median(p99s):6.0f} [{min(p99s):.0f}-{max(p99s):.0f}] us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
