#!/usr/bin/env python3
"""What the game box costs before its window: library loading, relocation and
its own start-up up to the display, against the bare WebKitGTK window.

Each program runs without a display, so it loads every library it is linked
with, runs its static start-up (the game box also its services and the
application context) and stops where it would open the display. The figure
is the wall time from starting the process to its end; the programs
alternate run by run (ABBA order). The dynamic loader's count of relocations
at start is printed beside (LD_DEBUG=statistics).

    /usr/bin/python3 bench/startup/libraries.py [--build-dir DIR] [--runs N] [--program P] [--bare P]
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def relocations(program: Path, env: dict[str, str]) -> int | None:
    r = subprocess.run([str(program)], env={**env, "LD_DEBUG": "statistics"}, capture_output=True, text=True)
    m = re.search(r"number of relocations: (\d+)", r.stderr)
    return int(m.group(1)) if m else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.environ.get("GAMEBOX_BUILD_DIR", "/work/main/build"))
    parser.add_argument("--runs", type=int, default=40, help="runs of each program (default 40)")
    parser.add_argument("--program", default=None, help="the game box (default: the build's quibex_web_app_test)")
    parser.add_argument("--bare", default=None, help="the bare window (default: the build's bench_bare_window)")
    opts = parser.parse_args()
    build = Path(opts.build_dir)
    program = Path(opts.program) if opts.program else build / "tests" / "quibex_web_app_test"
    bare = Path(opts.bare) if opts.bare else build / "bench" / "startup" / "bench_bare_window"
    subjects = [("game box", program), ("bare WebKitGTK", bare)]
    for _, p in subjects:
        if not p.exists():
            print(f"{p} is not built", file=sys.stderr)
            return 2

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD")}
    times: dict[str, list[float]] = {name: [] for name, _ in subjects}
    with tempfile.TemporaryDirectory(prefix="gamebox-libraries-") as tmp:
        os.chmod(tmp, 0o700)
        env["XDG_RUNTIME_DIR"] = tmp  # the single-instance guard's folder, fresh
        for name, p in subjects:  # warm the page cache; not counted
            subprocess.run([str(p)], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for i in range(opts.runs):
            for name, p in (subjects if i % 2 == 0 else list(reversed(subjects))):
                start = time.perf_counter()
                subprocess.run([str(p)], env=env, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times[name].append((time.perf_counter() - start) * 1000)
        relocs = {name: relocations(p, env) for name, p in subjects}

    print(f"process start to the display, without one; {opts.runs} runs each, medians with quartiles")
    for name, values in times.items():
        q = statistics.quantiles(values, n=4, method="inclusive")
        print(f"  {name:<15} {statistics.median(values):7.1f} ms  (quartiles {q[0]:.1f} - {q[2]:.1f}, "
              f"range {min(values):.1f} - {max(values):.1f}); relocations at start: {relocs[name]}")
    g, b = (statistics.median(times[name]) for name, _ in subjects)
    print(f"  difference {g - b:+.1f} ms, ratio {g / b:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
