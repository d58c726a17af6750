#!/usr/bin/env python3
"""Checks the layering of the sources by their #include lines.

Each folder of host/, src/, config/, pages/ and programs/ is a node; a quoted
include of a file in another folder is an edge. The check fails when:
  - the folders include each other in a cycle;
  - host/base includes anything of the project;
  - a library's CMake dependencies (gamebox_module ... DEPS) differ from the
    project libraries its sources include;
  - a public API header includes all of nlohmann/json (<nlohmann/json.hpp>),
    itself or through the project headers it includes: these headers see JSON
    through <nlohmann/json_fwd.hpp> only, so that code which does not work on
    JSON does not parse it.
Usage: check_layers.py <source root>
"""
import pathlib
import re
import sys

ROOTS = ("host", "src", "config", "pages", "programs")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+([<"])([^">]+)[">]', re.M)
PUBLIC_HEADERS = (
    "host/core/app.h",
    "host/core/backend.h",
    "host/core/context.h",
    "host/core/events.h",
    "host/core/file_dialog.h",
    "host/core/resources.h",
    "host/core/window_options.h",
    "host/acl/acl.h",
)
FULL_JSON = "nlohmann/json.hpp"
MODULE = re.compile(r"gamebox_module\(\s*(\w+)\s+DIR\s+(\S+)((?:\s+DEPS(?:\s+[^)\s]+)+)?)\s*\)")


def folder_graph(root):
    graph = {}
    for top in ROOTS:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c", ".in"):
                continue
            here = path.parent.relative_to(root).as_posix()
            edges = graph.setdefault(here, {})
            for target in INCLUDE.findall(path.read_text(errors="replace")):
                if not (root / target).is_file():
                    continue  # a system or generated header
                there = pathlib.PurePosixPath(target).parent.as_posix()
                if there != here:
                    edges.setdefault(there, []).append(path.relative_to(root).as_posix())
    return graph


def cycles(graph):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def full_json_chain(root, header):
    """The chain of project headers by which `header` includes FULL_JSON, or None."""
    seen = set()

    def visit(path, chain):
        if path in seen:
            return None
        seen.add(path)
        for kind, target in ANY_INCLUDE.findall((root / path).read_text(errors="replace")):
            if target == FULL_JSON:
                return chain
            if kind == '"' and (root / target).is_file():
                found = visit(target, chain + [target])
                if found is not None:
                    return found
        return None

    return visit(header, [header])


def modules(root):
    found = {}
    if not (root / "CMakeLists.txt").is_file():
        return found
    text = (root / "CMakeLists.txt").read_text()
    for name, folder, deps in MODULE.findall(text):
        found[folder] = (name, deps.split()[1:] if deps else [])
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    graph = folder_graph(root)
    faults = []
    for comp in cycles(graph):
        lines = [f"  {a} -> {b} ({graph[a][b][0]})" for a in comp for b in comp if b in graph.get(a, {})]
        faults.append("include cycle between " + ", ".join(comp) + ":\n" + "\n".join(lines))
    for there, files in graph.get("host/base", {}).items():
        faults.append(f"host/base includes {there} ({files[0]}); it must include nothing of the project")
    mods = modules(root)
    by_name = {name: folder for folder, (name, _) in mods.items()}
    for folder, (name, deps) in sorted(mods.items()):
        declared = {d for d in deps if d in by_name}
        included = {mods[t][0] for t in graph.get(folder, {}) if t in mods}
        for d in sorted(included - declared):
            there = by_name[d]
            faults.append(f"{name} includes {there} ({graph[folder][there][0]}) but does not list {d} in its DEPS")
        for d in sorted(declared - included):
            faults.append(f"{name} lists {d} in its DEPS but includes nothing from {by_name[d]}")
    for header in PUBLIC_HEADERS:
        if not (root / header).is_file():
            if (root / "CMakeLists.txt").is_file():
                faults.append(f"public API header {header} is missing; update the list in this check")
            continue
        chain = full_json_chain(root, header)
        if chain is not None:
            faults.append(f"{header} includes <{FULL_JSON}> (through {' -> '.join(chain)});"
                          " public API headers use <nlohmann/json_fwd.hpp>")
    for f in faults:
        print(f)
    if not faults:
        print(f"{len(graph)} folders, {len(mods)} libraries: no include cycle; dependencies match the includes;"
              f" no public API header includes <{FULL_JSON}>")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
