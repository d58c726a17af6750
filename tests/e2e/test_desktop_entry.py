"""What the desktop sees of the game box beside its windows: the window class
that the installed desktop entry names (so that docks group the windows under
the entry's icon), and the windows' icon at every size, not only 32 x 32."""

from __future__ import annotations

import re

import harness

TITLE = "岚岫游戏盒子"
PROGRAM = "quibex_web_app_test"


def desktop_entry() -> dict[str, str]:
    [path] = (harness.build_dir() / "packaging").glob("*.desktop")
    return dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)


def test_the_window_class_is_the_desktop_entrys_and_the_icon_comes_in_every_size(run_app, x_session):
    app = run_app(PROGRAM)
    main = app.wait_window(TITLE, timeout=60)
    # The test build's executable has another name: the class does not follow it.
    wm_class = re.findall(r'"([^"]*)"', x_session.x(["xprop", "-id", main, "WM_CLASS"]))
    assert wm_class == [desktop_entry()["StartupWMClass"]] * 2

    icons = x_session.x(["xprop", "-len", "4000000", "-id", main, "_NET_WM_ICON"])
    sizes = [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", icons)]
    assert sorted(sizes) == [(s, s) for s in (16, 24, 32, 48, 64, 128, 256)]
