#!/usr/bin/env python3
"""Prints, as JSON, the accessibility tree (AT-SPI) of the applications whose
process id is given: [{role, name, states, children}, ...]. Run it in the X
session's environment (its D-Bus session bus).

Usage: a11y_tree.py PID [--press ROLE NAME]
With --press, the first node of that role and name is activated instead (its
first action, e.g. "click" of a button) and "pressed" or "not found" printed."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 25


def node_of(acc, depth=0):
    try:
        role = acc.get_role_name()
        name = acc.get_name()
        states = sorted(Atspi.StateType(s).value_nick for s in acc.get_state_set().get_states())
    except Exception as e:  # a node that went away meanwhile
        return {"role": "gone", "name": str(e), "states": [], "children": []}
    children = []
    if depth < MAX_DEPTH:
        for i in range(acc.get_child_count()):
            child = acc.get_child_at_index(i)
            if child is not None:
                children.append(node_of(child, depth + 1))
    return {"role": role, "name": name, "states": states, "children": children, "_acc": acc}


def strip(node):
    return {k: ([strip(c) for c in v] if k == "children" else v) for k, v in node.items() if k != "_acc"}


def find(node, role, name):
    if node["role"] == role and node["name"] == name:
        return node
    for child in node["children"]:
        hit = find(child, role, name)
        if hit:
            return hit
    return None


def main() -> int:
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    apps = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                apps.append(node_of(app))
        except Exception:
            continue
    if len(sys.argv) > 2 and sys.argv[2] == "--press":
        role, name = sys.argv[3], sys.argv[4]
        for app in apps:
            hit = find(app, role, name)
            if hit:
                hit["_acc"].get_action_iface().do_action(0)
                print("pressed")
                return 0
        print("not found")
        return 1
    print(json.dumps([strip(a) for a in apps], ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
