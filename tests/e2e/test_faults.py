"""The running program under load and abuse: a burst of thousands of page
commands, malformed messages sent straight to the page relay, and fifty
copies of the program started at the same moment.

Pages are driven through portal/driver.js; the main window's page is
portal/faults.html (served for /pc.php) for the page tests.
"""

from __future__ import annotations

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

import harness
from harness import PROGRAM, TITLE


def greeting(name: str) -> str:
    return f"Hello, {name}! You've been greeted from C++!"


@pytest.fixture
def fault_page(start_page):
    """The test build with portal/faults.html as the main window's page; (app, Page)."""
    return start_page("faults.html")


def main_window(app, x_session, timeout: float = 60) -> str:
    return app.wait_window(TITLE, timeout=timeout)


def still_answers(app, page, x_session, wid: str, title: str) -> None:
    """The program runs on: a greet is answered, and a title set from the page
    reaches the X window."""
    assert app.running(), app.stderr()
    assert page.run('return await gbInvoke("greet", {name: "after"});') == {"ok": True, "value": greeting("after")}
    set_title = page.run('return await gbInvoke("plugin:window|set_title", {label: "main", value: %s});'
                         % json.dumps(title))
    assert set_title == {"ok": True, "value": None}
    harness.wait_for(lambda: x_session.title(wid) == title, 30, what=f"the window title {title!r}")
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- a burst of commands


def test_a_burst_of_commands_is_answered_completely_and_in_order_of_ids(fault_page, x_session):
    app, page = fault_page
    wid = main_window(app, x_session)
    n = 5000
    result = page.run(f"return await gbBurst({n});", timeout=300)
    commands = 2 * n + (n + 9) // 10
    print(f"\nburst: {result['commands']} commands sent in {result['sendMs']:.0f} ms, all settled after "
          f"{result['totalMs']:.0f} ms: {result['commands'] / (result['totalMs'] / 1000):.0f} commands/s "
          f"({result['resolved']} resolved, {result['rejected']} rejected)")
    assert result["commands"] == commands
    assert result["wrongCount"] == 0, result["wrong"]
    assert result["resolved"] + result["rejected"] == commands, "answers were lost"
    assert result["rejected"] == result["expectedRejected"] == (n + 9) // 10
    # The window is still served: a later command, a title on the X window.
    still_answers(app, page, x_session, wid, "after the burst")


# ---------------------------------------------------------------- malformed messages

MB = 1 << 20
ERR = "malformed command message: "

# (what, script that makes the detail, id to wait for, expected answer); an
# expected answer that is a dict with "length" describes a long answer.
RAW = [
    ("text that is not JSON", '"{not json"', None, {"ok": False, "error": ERR + "the request is not JSON"}),
    ("JSON without id and cmd", 'JSON.stringify({payload: {}})', None,
     {"ok": False, "error": ERR + "the request has no numeric `id`"}),
    ("a text id", 'JSON.stringify({id: "7", cmd: "greet", payload: {name: "x"}})', None,
     {"ok": False, "error": ERR + "the request has no numeric `id`"}),
    ("an id without cmd", 'JSON.stringify({id: 770001, payload: {}})', 770001,
     {"ok": False, "error": ERR + "`cmd` is not a text"}),
    ("cmd a number", 'JSON.stringify({id: 770002, cmd: 42, payload: {}})', 770002,
     {"ok": False, "error": ERR + "`cmd` is not a text"}),
    ("cmd an array", 'JSON.stringify({id: 770003, cmd: ["greet"], payload: {}})', 770003,
     {"ok": False, "error": ERR + "`cmd` is not a text"}),
    ("cmd null", 'JSON.stringify({id: 770004, cmd: null, payload: {}})', 770004,
     {"ok": False, "error": ERR + "`cmd` is not a text"}),
    ("cmd empty", 'JSON.stringify({id: 770005, cmd: "", payload: {}})', 770005,
     {"ok": False, "error": ERR + "`cmd` is empty"}),
    ("payload a text", 'JSON.stringify({id: 770006, cmd: "greet", payload: "name"})', 770006,
     {"ok": False, "error": ERR + "`payload` is not an object"}),
    ("payload an array", 'JSON.stringify({id: 770007, cmd: "greet", payload: [{name: "x"}]})', 770007,
     {"ok": False, "error": ERR + "`payload` is not an object"}),
    ("payload a number", 'JSON.stringify({id: 770008, cmd: "greet", payload: 5})', 770008,
     {"ok": False, "error": ERR + "`payload` is not an object"}),
    ("the request an array", 'JSON.stringify([770009, "greet", {}])', None,
     {"ok": False, "error": ERR + "the request is not an object"}),
    ("a detail that is not a text", '({id: 770010, cmd: "greet", payload: {name: "x"}})', None,
     {"ok": False, "error": ERR + "the request is not a text"}),
    ("a detail that is a number", '770011', None, {"ok": False, "error": ERR + "the request is not a text"}),
    ("nested 100,000 levels", '\'{"id": 770012, "cmd": "greet", "payload": {"name": \' + gbDeep(100000) + "}}"',
     770012, {"ok": False, "error": ERR + "the request is nested too deeply"}),
    ("nested 100,000 levels before the id",
     '\'{"payload": {"name": \' + gbDeep(100000) + \'}, "cmd": "greet", "id": 770013}\'',
     770013, {"ok": False, "error": ERR + "the request is nested too deeply"}),
    ("nested 100,000 levels without an id", 'gbDeep(100000)', None,
     {"ok": False, "error": ERR + "the request is nested too deeply"}),
    ("a 10 MB name", 'JSON.stringify({id: 770014, cmd: "greet", payload: {name: "n".repeat(%d)}})' % (10 * MB),
     770014, {"ok": True, "length": len(greeting("n" * (10 * MB))), "head": greeting("n" * 100)[:100],
              "tail": greeting("n" * 100)[-100:]}),
    ("a request over 64 MiB", 'JSON.stringify({id: 770015, cmd: "greet", payload: {name: "n".repeat(%d)}})'
     % (65 * MB), 770015, {"ok": False, "error": ERR + "the request is too large"}),
    ("JSON cut short after the id", '\'{"id": 770016, "cmd": "greet", "payload": {"name": "x"\'', 770016,
     {"ok": False, "error": ERR + "the request is not JSON"}),
]


def test_malformed_messages_to_the_relay_are_refused_and_the_program_runs_on(fault_page, x_session):
    app, page = fault_page
    wid = main_window(app, x_session)
    for what, detail, answer_id, expected in RAW:
        # The page's own wait scales with the harness's (a sanitizer build
        # needs longer for the 10 MB request).
        got = page.run("const a = await gbRaw(%s, %s, %d); return gbDescribe(a, 100);"
                       % (detail, json.dumps(answer_id), harness.scaled(60) * 1000), timeout=120)
        assert got.get("timeout") is not True, f"{what}: no answer"
        assert got.pop("id") == answer_id, what
        assert got == expected, what
        assert app.running(), f"{what}: the program ended: {app.stderr()}"
    still_answers(app, page, x_session, wid, "after the malformed messages")


# The same faults through the page's own invoke: its promise settles with the
# host's refusal instead of waiting forever.
INVOKED = [
    ("payload a text", '"greet", "name"', {"ok": False, "error": ERR + "`payload` is not an object"}),
    ("payload an array", '"greet", [1, 2]', {"ok": False, "error": ERR + "`payload` is not an object"}),
    ("payload nested 1,000 levels", '"greet", {name: JSON.parse(gbDeep(1000))}',
     {"ok": False, "error": ERR + "the request is nested too deeply"}),
    ("a request over 64 MiB", '"greet", {name: "n".repeat(%d)}' % (65 * MB),
     {"ok": False, "error": ERR + "the request is too large"}),
    ("a name that is a number", '"greet", {name: 5}', None),
]


def test_refused_invokes_settle_their_promises(fault_page, x_session):
    app, page = fault_page
    wid = main_window(app, x_session)
    for what, args, expected in INVOKED:
        got = page.run("return gbDescribe(await gbInvoke(%s, %d), 200);" % (args, harness.scaled(60) * 1000), timeout=120)
        assert got.get("timeout") is not True, f"{what}: the promise never settled"
        if expected is None:
            assert got["ok"] is False and got["error"].startswith("invalid args `name` for command `greet`: "), what
        else:
            assert got == expected, what
    still_answers(app, page, x_session, wid, "after the refused invokes")


def test_a_title_set_again_and_again_reaches_the_x_server_once(fault_page, x_session):
    """A page that sets the title it already shows on every message costs the
    X server and the window manager nothing: only real changes of the title
    reach the window."""
    app, page = fault_page
    wid = main_window(app, x_session)
    assert page.run('return await gbInvoke("plugin:window|set_title", {label: "main", value: "same title"});') \
        == {"ok": True, "value": None}
    harness.wait_for(lambda: x_session.title(wid) == "same title", 30, what="the first title")
    # Every change of the window's _NET_WM_NAME, as one line each.
    spy = subprocess.Popen(["xprop", "-spy", "-id", wid, "_NET_WM_NAME"], env=x_session.base_env(),
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lines: list[str] = []
    reader = threading.Thread(target=lambda: lines.extend(iter(spy.stdout.readline, "")), daemon=True)
    reader.start()
    try:
        harness.wait_for(lambda: len(lines) >= 1, 30, what="xprop to report the title")
        got = page.run("""
            const answers = [];
            for (let i = 0; i < 200; i++)
              answers.push(await gbInvoke("plugin:window|set_title", {label: "main", value: "same title"}));
            answers.push(await gbInvoke("plugin:window|set_title", {label: "main", value: "next title"}));
            return answers.filter((a) => a.ok === true && a.value === null).length;""", timeout=120)
        assert got == 201
        harness.wait_for(lambda: any('"next title"' in line for line in lines), 30, what="the next title")
        time.sleep(0.5)  # a late repeat of the same title would show here
    finally:
        spy.terminate()
        spy.wait(timeout=10)
    assert [line.split("=", 1)[-1].strip() for line in lines] == ['"same title"', '"next title"'], lines
    assert app.running(), app.stderr()


# ---------------------------------------------------------------- fifty copies at once


def test_fifty_copies_started_at_once_leave_exactly_one(x_session, portal, tmp_path):
    """Fifty copies share one home and one runtime folder, as one user's
    launches do, and are released together from a FIFO."""
    copies = 50
    shared = tmp_path / "shared"
    for sub in ("home", "data", "config", "cache", "runtime"):
        (shared / sub).mkdir(parents=True)
    os.chmod(shared / "runtime", 0o700)
    env = x_session.base_env()
    env.update({"HOME": str(shared / "home"), "XDG_DATA_HOME": str(shared / "data"),
                "XDG_CONFIG_HOME": str(shared / "config"), "XDG_CACHE_HOME": str(shared / "cache"),
                "XDG_RUNTIME_DIR": str(shared / "runtime")})
    gate = tmp_path / "gate"
    os.mkfifo(gate)
    exe = str(harness.program_path(PROGRAM))

    procs: list[subprocess.Popen] = []
    files = []
    # Held open for writing (and reading, so that opening does not block)
    # until every copy waits at the gate; closing it then gives all of them
    # end of file at once.
    gate_fd = os.open(gate, os.O_RDWR)
    try:
        for i in range(copies):
            out = open(tmp_path / f"copy{i}.err", "wb")
            files.append(out)
            # Each waits at the gate, then becomes the program (same pid).
            procs.append(subprocess.Popen(["sh", "-c", 'read _ < "$1"; exec "$2"', "sh", str(gate), exe],
                                          env=env, cwd=str(shared / "home"), stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=out, start_new_session=True))
        harness.wait_for(lambda: all(_waits_at(p.pid, gate) for p in procs), 60, 0.05,
                         what="every copy to wait at the gate")
        started = time.monotonic()
        os.close(gate_fd)
        gate_fd = -1

        pids = {p.pid: i for i, p in enumerate(procs)}
        window_owner: dict[str, int] = {}
        shown_by: dict[int, set[str]] = {}
        exited_at: dict[int, float] = {}

        def look() -> bool:
            for p in procs:
                if p.pid not in exited_at and p.poll() is not None:
                    exited_at[p.pid] = time.monotonic() - started
            for wid in x_session.search(["--all", "--onlyvisible", "--name", ""]):
                if wid not in window_owner:
                    out = x_session.x(["xdotool", "getwindowpid", wid], check=False).strip()
                    window_owner[wid] = int(out) if out.isdigit() else 0
                owner = window_owner[wid]
                if owner in pids:
                    shown_by.setdefault(owner, set()).add(wid)
            return len(exited_at) >= copies - 1

        harness.wait_for(look, 120, 0.05, what=f"{copies - 1} copies to end")
        all_ended = max(exited_at.values())
        running = [p for p in procs if p.poll() is None]
        print(f"\nfifty copies: {len(exited_at)} ended, the last {all_ended:.2f} s after the start")
        assert len(running) == 1, f"{len(running)} copies run"
        survivor = running[0]
        codes = sorted(p.returncode for p in procs if p is not survivor)
        assert codes == [0] * (copies - 1), codes
        for p in procs:
            if p is not survivor:
                assert not shown_by.get(p.pid), f"copy {pids[p.pid]} showed windows {shown_by[p.pid]}"
                err = (tmp_path / f"copy{pids[p.pid]}.err").read_text(errors="replace")
                assert err == "", f"copy {pids[p.pid]} wrote: {err}"

        # The survivor shows one top-level window: "main" on the portal.
        mains = harness.wait_for(lambda: [w for w in x_session.managed_windows(survivor.pid)
                                          if x_session.title(w) == TITLE], 60, what="the survivor's main window")
        time.sleep(1.0)  # let any other window show up
        assert len(mains) == 1
        assert x_session.managed_windows(survivor.pid) == mains
        assert survivor.poll() is None
    finally:
        if gate_fd >= 0:
            os.close(gate_fd)
        for p in procs:
            harness.stop_process(p)
        for f in files:
            f.close()


def _waits_at(pid: int, gate: Path) -> bool:
    """Whether the process has the gate open (and so waits to read it)."""
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == str(gate) for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False
