"""What a hostile page, or an advert framed inside the portal, tries against
the player: downloads that write files unasked, titles of many megabytes,
floods of windows and windows on other schemes, addresses that the opener
checks in one form and launches in another.

The main window's page is portal/hostile.html (served for /pc.php), driven
through portal/driver.js. Downloads come from /attachment of the portal
server (harness.py), framed from the other loopback name 127.0.0.1, so the
frame is cross-origin to the page.
"""

from __future__ import annotations

import json
import os
import time
import urllib.parse
from pathlib import Path

import pytest

import harness
from harness import PROGRAM, TITLE, Page

CHOOSER = "保存文件"


@pytest.fixture
def downloads(tmp_path) -> Path:
    """The player's download folder, announced in user-dirs.dirs of the first
    run's configuration folder (harness.App lays the run out there)."""
    folder = tmp_path / "run0" / "home" / "Saved games"
    folder.mkdir(parents=True)
    config = tmp_path / "run0" / "config"
    config.mkdir(parents=True)
    (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{folder}"\n')
    return folder


@pytest.fixture
def hostile_page(start_page):
    """The test build with portal/hostile.html as the main window's page; (app, Page)."""
    return start_page("hostile.html")


def listing(folder: Path) -> dict[str, bytes]:
    """Name and content of every file in the folder (a file that goes away
    while it is read is left out)."""
    out = {}
    for p in sorted(folder.iterdir()):
        try:
            out[p.name] = p.read_bytes()
        except FileNotFoundError:
            pass
    return out


def attachment_url(portal, name: str, size: int = 1000, hold: str | None = None) -> str:
    query = {"name": name, "size": str(size)}
    if hold:
        query["hold"] = hold
    return portal.url("/attachment?" + urllib.parse.urlencode(query), host="127.0.0.1")


def start_download(page: Page, url: str) -> None:
    assert page.run("return gbFrameDownload(%s);" % json.dumps(url)) is True


def wait_chooser(app, x_session, timeout: float = 30) -> str:
    wid = app.wait_window(CHOOSER, timeout=timeout)
    x_session.x(["xdotool", "windowactivate", "--sync", wid], check=False)
    time.sleep(0.5)  # the name field takes the focus once the dialog is mapped
    return wid


# Escape is one of the program's global shortcuts (it leaves full screen), so
# the player answers dialogs with their buttons' access keys.
CANCEL = "alt+c"  # the chooser's "取消(_C)" and GTK's "_Cancel" when it asks to replace


def press(x_session, wid: str, *keys: str) -> None:
    x_session.x(["xdotool", "windowactivate", "--sync", wid], check=False)
    x_session.key(*keys)


def wait_gone(app, x_session, wid: str, timeout: float = 15) -> None:
    harness.wait_for(lambda: wid not in app.windows(), timeout, what="the dialog to close")


def confirmation(app, x_session, known: set[str], timeout: float = 15) -> str:
    """The chooser's own question whether to replace a file: a new window."""
    def find():
        fresh = [w for w in x_session.managed_windows(app.pid) if w not in known]
        return fresh[0] if fresh else None
    return harness.wait_for(find, timeout, what="the question whether to replace the file")


def assert_partial(names: list[str], target: str) -> None:
    """While a download runs, only its partial file (and WebKit's own
    intermediate file beside it) is in the folder, never the target name."""
    assert target not in names, names
    partial = [n for n in names if n.endswith(".part")]
    assert len(partial) == 1 and partial[0].startswith(target + "."), names
    assert set(names) <= {partial[0], partial[0] + ".wkdownload"}, names


def settled(folder: Path, expected: dict[str, bytes], timeout: float = 30) -> dict[str, bytes]:
    """Waits until the folder holds exactly `expected`, and stays so."""
    harness.wait_for(lambda: listing(folder) == expected, timeout,
                     what=f"the folder to hold {sorted(expected)} (holds {sorted(listing(folder))})")
    time.sleep(1.5)
    return listing(folder)


# ---------------------------------------------------------------- downloads


def test_a_framed_download_asks_first_and_saves_only_what_the_player_chose(
        downloads, hostile_page, portal, x_session):
    app, page = hostile_page
    start_download(page, attachment_url(portal, "../../.bashrc", 5000))
    chooser = wait_chooser(app, x_session)
    # Nothing is written while the player is asked, and the program goes on
    # serving its windows meanwhile.
    assert page.run('return await gbInvoke("plugin:window|get_all_windows");') == {"ok": True, "value": ["main"]}
    time.sleep(1)
    assert listing(downloads) == {}
    assert not (Path(app.workdir) / "home" / ".bashrc").exists()
    # The proposed name is the server's, sanitised, in the download folder.
    press(x_session, chooser, "Return")
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {"bashrc": harness.attachment_bytes(5000)}) == {"bashrc": harness.attachment_bytes(5000)}
    assert app.running(), app.stderr()


def test_cancelling_the_save_dialog_writes_nothing(downloads, hostile_page, portal, x_session):
    app, page = hostile_page
    (downloads / "keep.bin").write_bytes(b"the player's own file")
    start_download(page, attachment_url(portal, "keep.bin"))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, CANCEL)
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {"keep.bin": b"the player's own file"})
    # The page can ask again; the player is asked again.
    start_download(page, attachment_url(portal, "other.bin"))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, CANCEL)
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {"keep.bin": b"the player's own file"})
    assert app.running(), app.stderr()


def test_an_existing_file_is_replaced_only_when_the_player_agrees(downloads, hostile_page, portal, x_session):
    app, page = hostile_page
    old = b"the player's saved game"
    (downloads / "save.bin").write_bytes(old)
    main = app.wait_window(TITLE)

    # Refused: the chooser asks, the player says no and cancels; nothing changes.
    start_download(page, attachment_url(portal, "save.bin", 3000))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, "Return")
    question = confirmation(app, x_session, {main, chooser})
    press(x_session, question, CANCEL)
    harness.wait_for(lambda: question not in app.windows(), 15, what="the question to close")
    press(x_session, chooser, CANCEL)
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {"save.bin": old})

    # Accepted: the file is replaced by the complete download.
    start_download(page, attachment_url(portal, "save.bin", 3000))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, "Return")
    question = confirmation(app, x_session, {main, chooser})
    press(x_session, question, "Return")
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {"save.bin": harness.attachment_bytes(3000)})
    assert app.running(), app.stderr()


@pytest.mark.parametrize("existing", [False, True], ids=["new file", "replacing a file"])
def test_a_download_that_breaks_midway_leaves_no_partial_file_and_the_old_file_whole(
        downloads, hostile_page, portal, x_session, existing):
    app, page = hostile_page
    old = b"the player's saved game"
    before = {"save.bin": old} if existing else {}
    for name, data in before.items():
        (downloads / name).write_bytes(data)
    main = app.wait_window(TITLE)
    key = f"break-{os.getpid()}-{existing}"
    start_download(page, attachment_url(portal, "save.bin", 400000, hold=key))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, "Return")
    if existing:
        question = confirmation(app, x_session, {main, chooser})
        press(x_session, question, "Return")
    wait_gone(app, x_session, chooser)

    # Half-way: the data goes to a partial file; the target is untouched.
    portal.holds.wait_held(key)
    def partial():
        names = [n for n in listing(downloads) if n not in before]
        return names if names else None
    names = harness.wait_for(partial, 30, what="the partial file")
    assert_partial(names, "save.bin")
    assert {n: d for n, d in listing(downloads).items() if n in before} == before

    portal.holds.release(key, finish=False)  # the connection breaks
    assert settled(downloads, before) == before
    assert app.running(), app.stderr()


def test_a_download_held_open_lands_under_its_name_only_when_complete(downloads, hostile_page, portal, x_session):
    app, page = hostile_page
    key = f"finish-{os.getpid()}"
    start_download(page, attachment_url(portal, "level.pak", 400000, hold=key))
    chooser = wait_chooser(app, x_session)
    press(x_session, chooser, "Return")
    wait_gone(app, x_session, chooser)
    portal.holds.wait_held(key)
    names = harness.wait_for(lambda: list(listing(downloads)) or None, 30, what="the partial file")
    assert_partial(names, "level.pak")
    portal.holds.release(key, finish=True)
    assert settled(downloads, {"level.pak": harness.attachment_bytes(400000)})


def test_downloads_started_while_the_player_is_asked_are_dropped(downloads, hostile_page, portal, x_session):
    app, page = hostile_page
    for i in range(20):
        start_download(page, attachment_url(portal, f"spam{i}.bin"))
    chooser = wait_chooser(app, x_session)
    time.sleep(2)
    dialogs = [w for w in app.windows() if x_session.title(w) == CHOOSER]
    assert dialogs == [chooser], "one question at a time"
    press(x_session, chooser, CANCEL)
    wait_gone(app, x_session, chooser)
    assert settled(downloads, {}) == {}
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- titles

MAX_TITLE = 1024
HUGE = 16 << 20


def test_a_16_mib_set_title_is_cut_and_the_program_runs_on(hostile_page, x_session):
    app, page = hostile_page
    main = app.wait_window(TITLE)
    got = page.run('return await gbInvoke("plugin:window|set_title", {label: "main", value: "T".repeat(%d)});'
                   % HUGE, timeout=120)
    assert got == {"ok": True, "value": None}
    harness.wait_for(lambda: x_session.title(main) == "T" * MAX_TITLE, 30, what="the cut title")
    # Cut on a character boundary: 1,024 characters of three bytes each.
    got = page.run('return await gbInvoke("plugin:window|set_title", {label: "main", value: "游".repeat(%d)});'
                   % (MAX_TITLE * 4))
    assert got == {"ok": True, "value": None}
    harness.wait_for(lambda: x_session.title(main) == "游" * MAX_TITLE, 30, what="the cut Chinese title")
    time.sleep(2)
    assert app.running(), app.stderr()


def test_a_16_mib_title_option_and_page_title_are_cut(hostile_page, portal, x_session):
    app, page = hostile_page
    app.wait_window(TITLE)
    # A window option: the window shows the cut title (about:blank forwards no title).
    got = page.run('return await gbInvoke("plugin:webview|create_webview_window", {options: '
                   '{label: "huge", url: "about:blank", title: "W".repeat(%d)}});' % HUGE, timeout=120)
    assert got == {"ok": True, "value": None}
    app.wait_window("W" * MAX_TITLE, timeout=60)
    # A page's own title, forwarded by the title script of a window other than main.
    got = page.run('return await gbInvoke("plugin:webview|create_webview_window", {options: '
                   '{label: "bigtitle", url: %s, title: "before"}});' % json.dumps(portal.url("/bigtitle.html")))
    assert got == {"ok": True, "value": None}
    Page(portal, "bigtitle").wait_ready(timeout=60)
    app.wait_window("T" * MAX_TITLE, timeout=60)
    time.sleep(2)
    assert app.running(), app.stderr()
    assert page.run('return await gbInvoke("plugin:window|get_all_windows");') == \
        {"ok": True, "value": ["main", "huge", "bigtitle"]}


def test_a_long_file_dialog_title_is_cut(hostile_page, x_session):
    app, page = hostile_page
    app.wait_window(TITLE)
    # The dialog's options refuse a text of 16 MiB outright; one within their
    # limit still reaches the window system cut.
    assert page.run('return await gbInvoke("plugin:dialog|save", {options: {title: "S".repeat(%d)}});' % HUGE,
                    timeout=120) == {"ok": False, "error": "invalid args `options` for command `save`: "
                                                           "`title` is too long"}
    assert page.run('window.gbSaving = gbInvoke("plugin:dialog|save", {options: {title: "S".repeat(4000)}}); '
                    'return true;') is True
    chooser = app.wait_window("S" * MAX_TITLE, timeout=60)
    press(x_session, chooser, CANCEL)
    assert page.run("return await window.gbSaving;") == {"ok": True, "value": None}
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- windows


def memory_kib(pids, fields=("Pss:",)) -> int:
    """The given smaps fields summed over the given processes (those that have
    ended count nothing)."""
    total = 0
    for p in pids:
        try:
            text = Path(f"/proc/{p}/smaps_rollup").read_text()
        except OSError:
            continue
        for line in text.splitlines():
            if line.startswith(fields):
                total += int(line.split()[1])
    return total


def test_a_flood_of_window_requests_stops_at_32_and_memory_stays_bounded(hostile_page, portal, x_session):
    app, page = hostile_page
    app.wait_window(TITLE)
    time.sleep(3)
    # The program and the WebKit processes it had before the flood: the
    # refused requests are handled there, so that is where they could leak.
    # Their private memory is what they keep (their Pss falls as 32 more
    # processes come to share their libraries).
    first = [app.pid] + harness._children_of(app.pid)
    private = ("Private_Clean:", "Private_Dirty:")
    before = memory_kib(first, private)
    flood = page.run("return await gbWindowFlood(500, %s);" % json.dumps(portal.url("/page.html")), timeout=600)
    refusal = "too many windows: pages may have at most 32 windows open at once"
    assert flood == {"created": 32, "errors": {refusal: 468}}
    # The windows' pages load (each reports once it runs), then settle.
    harness.wait_for(lambda: all(portal.reports.get(f"ready:flood{i}") for i in range(32)), 120,
                     what="the 32 windows' pages")
    time.sleep(5)
    tree = [app.pid] + harness._children_of(app.pid)
    after, after_tree = memory_kib(first, private), memory_kib(tree)
    # A second flood changes nothing: no window, no process, and no memory
    # kept in the processes that handle the requests. (The 32 windows' own
    # processes keep settling on a loaded machine, by tens of MiB together,
    # whatever the requests do; they are counted for the record only.)
    again = page.run("return await gbWindowFlood(500, %s);" % json.dumps(portal.url("/page.html")), timeout=600)
    assert again["created"] == 0 and sum(again["errors"].values()) == 500, again
    time.sleep(5)
    after_second = memory_kib(first, private)
    tree_second = [app.pid] + harness._children_of(app.pid)
    print(f"\nPrivate memory of the program and its first WebKit processes: {before / 1024:.0f} MiB before, "
          f"{after / 1024:.0f} MiB after 500 requests, {after_second / 1024:.0f} MiB after 500 more; "
          f"Pss of the whole tree {after_tree / 1024:.0f} -> {memory_kib(tree_second) / 1024:.0f} MiB; "
          f"processes {len(first)} -> {len(tree)}")
    labels = page.run('return await gbInvoke("plugin:window|get_all_windows");')["value"]
    assert len(labels) == 33 and labels[0] == "main"
    assert sorted(tree_second) == sorted(tree), "the refused requests changed the processes"
    assert len(tree) > len(first), "the 32 windows run in processes of their own"
    assert after_second - after < 64 * 1024, "memory grew with refused requests"
    assert app.running(), app.stderr()


def test_pages_may_open_windows_only_on_web_local_and_blank_addresses(hostile_page, portal, x_session):
    app, page = hostile_page
    app.wait_window(TITLE)
    refused = [("file:///etc/passwd", "file"), ("data:text/html,<title>data</title>", "data"),
               ("javascript:alert(1)", "javascript"), ("about:config", "about"),
               ("view-source:http://localhost:8001/page.html", "view-source"), ("ftp://127.0.0.1/", "ftp")]
    for i, (url, scheme) in enumerate(refused):
        got = page.run('return await gbInvoke("plugin:webview|create_webview_window", {options: '
                       '{label: "bad%d", url: %s, title: "bad"}});' % (i, json.dumps(url)))
        assert got == {"ok": False, "error": "a page may open windows only on http, https, local pages and "
                                              f"about:blank, not on `{scheme}:` addresses"}, url
    allowed = ["about:blank", portal.url("/page.html"), "gamebox://localhost/index.html", "index.html"]
    for i, url in enumerate(allowed):
        got = page.run('return await gbInvoke("plugin:webview|create_webview_window", {options: '
                       '{label: "good%d", url: %s, title: "good%d"}});' % (i, json.dumps(url), i))
        assert got == {"ok": True, "value": None}, url
    labels = page.run('return await gbInvoke("plugin:window|get_all_windows");')["value"]
    assert labels == ["main", "good0", "good1", "good2", "good3"]
    time.sleep(2)
    assert not any(x_session.title(w) == "bad" for w in app.windows())
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- opener and shell


def test_the_opener_and_the_shell_launch_exactly_what_they_checked(tmp_path, hostile_page, x_session):
    from test_pages import install_recorder, opened_lines
    opened = install_recorder(tmp_path / "run0")
    app, page = hostile_page
    app.wait_window(TITLE)
    control = "the address holds a control character"
    cases = [
        ("opener", "url", " https://x.test/a/../b ", {"ok": True, "value": None}, "https://x.test/b"),
        ("opener", "url", "HTTPS://X.TEST/game", {"ok": True, "value": None}, "https://x.test/game"),
        ("opener", "url", "ht\ttps://x.test/", {"ok": False, "error": "Not allowed to open url: " + control}, None),
        ("opener", "url", "https://x.test/\n--new-window", {"ok": False, "error": "Not allowed to open url: " + control},
         None),
        ("opener", "url", "https://x.test/\u0000evil", {"ok": False, "error": "Not allowed to open url: " + control},
         None),
        ("shell", "path", "https://x.test/a/../c", {"ok": True, "value": None}, "https://x.test/c"),
        ("shell", "path", "https://x.test/\r\nX", {"ok": False, "error": "Not allowed to open path: " + control}, None),
        ("shell", "path", "https://x.test/\u0000", {"ok": False, "error": "Not allowed to open path: " + control}, None),
    ]
    expected_lines = []
    for service, key, text, answer, launched in cases:
        command = "plugin:opener|open_url" if service == "opener" else "plugin:shell|open"
        got = page.run("return await gbInvoke(%s, {%s: %s});" % (json.dumps(command), key, json.dumps(text)))
        assert got == answer, (service, text)
        if launched:
            expected_lines.append(launched)
            harness.wait_for(lambda: opened_lines(opened) == expected_lines, 30,
                             what=f"{launched!r} launched (launched: {opened_lines(opened)})")
    time.sleep(2)
    assert opened_lines(opened) == expected_lines


# ---------------------------------------------------------------- the second-launch guard


def second_launch(app, x_session) -> float:
    """Starts a second copy in the first one's session; seconds until it ended
    with exit code 0."""
    import subprocess
    env = x_session.base_env()
    env.update({"HOME": str(app.workdir / "home"), "XDG_RUNTIME_DIR": str(app.workdir / "runtime")})
    start = time.monotonic()
    second = subprocess.Popen([str(harness.program_path(PROGRAM))], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True, cwd=str(app.workdir))
    try:
        assert second.wait(timeout=120) == 0
        return time.monotonic() - start
    finally:
        harness.stop_process(second)


def test_idle_connections_to_the_guard_do_not_delay_a_second_launch(hostile_page, x_session):
    import socket
    app, page = hostile_page
    app.wait_window(TITLE)
    alone = min(second_launch(app, x_session) for _ in range(2))
    path = str(app.workdir / "runtime" / "com.quibex.test-siw")
    idle = []
    try:
        for i in range(20):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            if i % 2:
                s.send(b"\x06\x06")  # half a header, then nothing
            idle.append(s)
        crowded = second_launch(app, x_session)
        print(f"\nsecond launch: {alone:.2f} s alone, {crowded:.2f} s with 20 idle connections")
        assert crowded < alone + 1.0
    finally:
        for s in idle:
            s.close()
    assert app.running(), app.stderr()
