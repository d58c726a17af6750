#!/usr/bin/env python3
"""What a program exports to the shared libraries it runs with.

    check_exports.py PROGRAM [--no-operator-new]

Fails when the program exports a symbol of its own code (namespaces host,
gamebox, config): every exported symbol adds to the tables that the dynamic
linker reads at start and keeps in memory, and lets a library bind to the
program's copy of a function. Fails as well when the program does not export
its replacements of the global operator new (unless --no-operator-new): the
allocations that the libraries make in the program's process must get the
program's answer to a failed memory request too.
"""

import subprocess
import sys

OPERATOR_NEW = [
    "_Znwm", "_Znam",
    "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t",
    "_ZnwmSt11align_val_t", "_ZnamSt11align_val_t",
    "_ZnwmSt11align_val_tRKSt9nothrow_t", "_ZnamSt11align_val_tRKSt9nothrow_t",
]
# Mangled forms of the project's namespaces at the start of a name or nested
# in a template argument (N4host..., 4host, 7gamebox, 6config).
OWN = ("4host", "7gamebox", "6config")


def exported(program: str) -> list[str]:
    out = subprocess.run(["nm", "-D", "--defined-only", program], capture_output=True, text=True, check=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.split()]


def main() -> int:
    program = sys.argv[1]
    want_new = "--no-operator-new" not in sys.argv[2:]
    names = exported(program)
    problems = []
    own = [n for n in names if any(o in n for o in OWN)]
    if own:
        problems.append(f"{len(own)} symbols of the program's own code are exported, e.g. {own[:3]}")
    if want_new:
        missing = [n for n in OPERATOR_NEW if n not in names]
        if missing:
            problems.append(f"operator new not exported: {missing}")
    for p in problems:
        print(f"{program}: {p}")
    if not problems:
        print(f"{program}: {len(names)} exported symbols, none of the program's own code")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
