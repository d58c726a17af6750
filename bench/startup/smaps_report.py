#!/usr/bin/env python3
"""Where the memory of the start-up harness's runs goes, mapping by mapping.

Reads the smaps files that `startup.py --smaps DIR` saved at the load event
(TAG-KIND-PID.smaps, TAG being gamebox-runN or bare-runN, KIND ui, network or
web) and prints, per kind of process, the median PSS of each group of
mappings for the game box and for the bare window, and the difference, the
largest differences first. Groups: a file's name (shared libraries, fonts,
caches), [heap], [stack], the stacks of other threads (anonymous mappings
that follow a guard page), shared memory (memfd, /dev/shm, SysV), and the
remaining anonymous memory ([anon]: the JavaScript heap, WebKit's and GLib's
allocators, malloc arenas of other threads).

    /usr/bin/python3 bench/startup/smaps_report.py DIR [--top N] [--by-field]
"""

from __future__ import annotations

import argparse
import re
import statistics
import sys
from collections import defaultdict
from pathlib import Path

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
NAME = re.compile(r"^(?P<tag>(?:gamebox|bare)-run\d+)-(?P<kind>ui|network|web|other)-\d+\.smaps$")


def group_of(path: str, perms: str, after_guard: bool) -> str:
    if not path:
        # A thread's stack is an anonymous read-write mapping right after the
        # inaccessible guard page that pthread puts below it.
        return "[thread stacks]" if after_guard and perms.startswith("rw") else "[anon]"
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or path.startswith("/SYSV"):
        return "[shared memory]"
    if path.startswith("["):
        return "[stack]" if path.startswith("[stack") else path.split(":")[0].rstrip("]") + "]"
    name = path.split("/")[-1].replace(" (deleted)", "")
    # Versioned library names: libfoo.so.1.2.3 -> libfoo.so
    return re.sub(r"\.so[.\d]*$", ".so", name)


def read(path: Path) -> dict[str, dict[str, int]]:
    """Group -> field (Pss, Private_Dirty, ...) -> KiB."""
    out: dict[str, dict[str, int]] = defaultdict(lambda: defaultdict(int))
    group = None
    prev_guard = False
    prev_end = None
    for line in path.read_text(errors="replace").splitlines():
        m = HEADER.match(line)
        if m:
            start, end, perms, name = int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4).strip()
            after_guard = prev_guard and prev_end == start
            group = group_of(name, perms, after_guard)
            prev_guard = perms.startswith("---") and not name
            prev_end = end
            continue
        if group is None or ":" not in line:
            continue
        field, _, rest = line.partition(":")
        parts = rest.split()
        if len(parts) == 2 and parts[1] == "kB":
            out[group][field] += int(parts[0])
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir", type=Path)
    parser.add_argument("--top", type=int, default=25, help="groups shown per kind of process (default 25)")
    parser.add_argument("--field", default="Pss", help="the smaps field to compare (default Pss)")
    opts = parser.parse_args()

    # program -> kind -> run tag -> group -> KiB
    runs: dict[str, dict[str, dict[str, dict[str, int]]]] = defaultdict(lambda: defaultdict(dict))
    for f in sorted(opts.dir.iterdir()):
        m = NAME.match(f.name)
        if not m:
            continue
        program = m.group("tag").split("-")[0]
        groups = read(f)
        slot = runs[program][m.group("kind")].setdefault(m.group("tag"), defaultdict(int))
        for g, fields in groups.items():
            slot[g] += fields.get(opts.field, 0)
    if not runs.get("gamebox") or not runs.get("bare"):
        print("no smaps of both programs in", opts.dir, file=sys.stderr)
        return 2

    def median_of(program: str, kind: str, group: str | None) -> float:
        tags = runs[program].get(kind, {})
        if not tags:
            return 0.0
        return statistics.median(sum(g.values()) if group is None else g.get(group, 0) for g in tags.values())

    for kind in ("ui", "web", "network", "other"):
        if kind not in runs["gamebox"] and kind not in runs["bare"]:
            continue
        groups = set()
        for program in ("gamebox", "bare"):
            for g in runs[program].get(kind, {}).values():
                groups.update(g)
        g_total, b_total = median_of("gamebox", kind, None), median_of("bare", kind, None)
        n_g, n_b = len(runs["gamebox"].get(kind, {})), len(runs["bare"].get(kind, {}))
        print(f"{kind}: {opts.field} game box {g_total / 1024:.1f} MiB ({n_g} runs), bare {b_total / 1024:.1f} MiB "
              f"({n_b} runs), difference {(g_total - b_total) / 1024:+.1f} MiB (medians)")
        rows = []
        for g in groups:
            a, b = median_of("gamebox", kind, g), median_of("bare", kind, g)
            rows.append((a - b, g, a, b))
        rows.sort(key=lambda r: -abs(r[0]))
        for diff, g, a, b in rows[: opts.top]:
            print(f"  {diff / 1024:+8.2f} MiB  {a / 1024:8.2f} vs {b / 1024:8.2f}  {g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
