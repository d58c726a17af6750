"""Prints, as JSON, what one process shows as AT-SPI sees it: for each dialog
its name and its labels and push buttons in tree order, or with --menus the
items of its open menus; each with its text and its extents on the screen.

Usage: /usr/bin/python3 atspi_dialogs.py PID [--menus]
(needs python3-gi and Atspi 2.0, in the X session's D-Bus environment)
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

DIALOG_ROLES = ("label", "push button")
MENU_ROLES = ("menu item", "check menu item")


def showing(node) -> bool:
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(node, roles, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        role = node.get_role_name()
        if role in roles and showing(node):
            box = node.get_extents(Atspi.CoordType.SCREEN)
            out.append({"role": role, "name": node.get_name(),
                        "x": box.x, "y": box.y, "width": box.width, "height": box.height})
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), roles, out, depth + 1)
    except Exception:  # a node that went away meanwhile
        pass


def main():
    pid = int(sys.argv[1])
    menus = "--menus" in sys.argv[2:]
    found = []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            win = app.get_child_at_index(j)
            if win is None or not showing(win):
                continue
            if menus:
                walk(win, MENU_ROLES, found)
            elif win.get_role_name() in ("alert", "dialog"):
                items = []
                walk(win, DIALOG_ROLES, items)
                found.append({"name": win.get_name(), "items": items})
    print(json.dumps(found, ensure_ascii=False))


if __name__ == "__main__":
    main()
