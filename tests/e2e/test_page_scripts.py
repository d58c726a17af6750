"""The scripts that the page-load hook puts into pages, seen in the real
program under Xvfb: no context menu and no selection, window titles, client
pages, marked links, window.open and the login callback."""

from __future__ import annotations

import base64
import json
import re
import urllib.parse

import pytest

import harness
from test_pages import (  # noqa: F401  (fixtures)
    PROGRAM,
    TITLE,
    CREATE_AND_WAIT,
    Page,
    active_window,
    routes,
    settle,
    start_box,
    top_windows,
    window_titled,
)

# The class of the program's windows (WM_CLASS): the package name, whatever
# the executable is called.
WM_CLASS = "quibex_web_app"
HINTS = " - 岚岫游戏 | 小提示: 1.F11键进入全屏/Esc键取消全屏. 2.Alt + ← 返回上一页. 3.按Ctrl+R键刷新游戏."


# ---------------------------------------------------------------- helpers


def element_point(page: Page, selector: str) -> tuple[int, int]:
    """A point inside the element, in the page's CSS pixels."""
    p = page.run("""
        const r = document.querySelector(%s).getBoundingClientRect();
        return {x: r.left + Math.min(8, r.width / 2), y: r.top + r.height / 2, ratio: window.devicePixelRatio};
    """ % json.dumps(selector))
    return round(p["x"] * p["ratio"]), round(p["y"] * p["ratio"])


def click(x_session, wid: str, page: Page, selector: str, button: int = 1, repeat: int = 1) -> None:
    """A real click on the element: the window is activated, the pointer moved there."""
    x_session.x(["xdotool", "windowactivate", "--sync", wid])
    harness.wait_for(lambda: active_window(x_session) == int(wid), 20, what="the window to be active")
    x, y = element_point(page, selector)
    g = x_session.geometry(wid)
    x_session.x(["xdotool", "mousemove", "--sync", str(g["x"] + x), str(g["y"] + y)])
    x_session.x(["xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button)])


def popup_menus(x_session) -> list[str]:
    """The program's pop-up menus on screen: viewable override-redirect
    windows of its class at the top of the window tree. The class is the
    package name, whatever the executable is called."""
    tree = x_session.x(["xwininfo", "-root", "-children"])
    out = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) .*\(\"%s\"" % re.escape(WM_CLASS), tree, re.M):
        info = x_session.x(["xwininfo", "-id", wid], check=False)
        if "IsViewable" in info and "Override Redirect State: yes" in info:
            out.append(wid)
    return out


def link_label(url: str) -> str:
    """The label of a marked link's window: its address in Base64, letters and digits only, 16 at most."""
    return re.sub(r"[^A-Za-z0-9]", "", base64.b64encode(url.encode()).decode())[:16]


def labels(page: Page) -> list[str]:
    return page.run('return await __GAMEBOX_INTERNALS__.invoke("plugin:window|get_all_windows");')


def transient_for(x_session, wid: str) -> int | None:
    out = x_session.x(["xprop", "-id", wid, "WM_TRANSIENT_FOR"], check=False)
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(m.group(1), 16) if m else None


def allowed_actions(x_session, wid: str) -> set[str]:
    out = x_session.x(["xprop", "-id", wid, "_NET_WM_ALLOWED_ACTIONS"], check=False)
    return set(re.findall(r"_NET_WM_ACTION_[A-Z_]+", out))


def window_open(page: Page, *args) -> dict:
    """Calls window.open in the page; the outcome of the window it returns."""
    return page.run(CREATE_AND_WAIT + """
        let thrown = null, w;
        try { w = window.open(...%s); } catch (e) { thrown = String(e); }
        if (thrown) return {thrown};
        return Object.assign({label: w.label, isBridgeWindow: w instanceof BW}, await outcome(w));
    """ % json.dumps(list(args)))


# ---------------------------------------------------------------- no menu, no selection


@pytest.mark.parametrize("page_stops_the_event", [False, True], ids=["page", "control-page-stops-the-event"])
def test_right_click_opens_no_context_menu(start_box, x_session, page_stops_the_event):
    app, main = start_box()
    wid = window_titled(app, x_session, TITLE)
    main.run("""
        window.__seen = [];
        // Listeners on window that the page adds run after the ones the host added first.
        window.addEventListener("contextmenu", (e) => window.__seen.push(e.defaultPrevented));
        if (%s) window.addEventListener("contextmenu", (e) => e.stopPropagation(), true);
    """ % json.dumps(page_stops_the_event))
    dispatched = main.run("""
        const e = new MouseEvent("contextmenu", {bubbles: true, cancelable: true, button: 2});
        const notCancelled = document.getElementById("text").dispatchEvent(e);
        return {notCancelled, defaultPrevented: e.defaultPrevented};
    """)
    click(x_session, wid, main, "#text", button=3)
    if page_stops_the_event:
        # Control: with the host's listener kept from the event, the webview's menu opens.
        assert dispatched == {"notCancelled": True, "defaultPrevented": False}
        harness.wait_for(lambda: popup_menus(x_session), 20, what="the context menu")
        x_session.key("Escape")
        harness.wait_for(lambda: not popup_menus(x_session), 20, what="the context menu to close")
    else:
        assert dispatched == {"notCancelled": False, "defaultPrevented": True}
        harness.wait_for(lambda: main.run("return window.__seen.length;") == 2, 20, what="the right click")
        settle()
        assert popup_menus(x_session) == []
        assert main.run("return window.__seen;") == [True, True]


@pytest.mark.parametrize("selectable_again", [False, True], ids=["page", "control-selection-turned-back-on"])
def test_text_cannot_be_selected(start_box, x_session, selectable_again):
    app, main = start_box()
    wid = window_titled(app, x_session, TITLE)
    style = main.run("""
        const cs = getComputedStyle(document.body);
        return {computed: cs.webkitUserSelect, inline: document.body.style.webkitUserSelect};
    """)
    assert style == {"computed": "none", "inline": "none"}
    if selectable_again:
        main.run('document.body.style.webkitUserSelect = "text";')
    main.run('window.__clicks = []; document.addEventListener("click", (e) => window.__clicks.push(e.detail));')
    # A triple click selects a paragraph where selection is possible.
    click(x_session, wid, main, "#text", repeat=3)
    harness.wait_for(lambda: 3 in main.run("return window.__clicks;"), 20, what="the triple click")
    selected = main.run("return window.getSelection().toString();")
    if selectable_again:
        assert "some text to select" in selected
    else:
        assert selected == ""


# ---------------------------------------------------------------- titles


def test_a_pop_up_takes_its_page_title_while_main_keeps_the_product_name(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert main.run("return document.title;") == "测试页面"
    url = portal.url("page.html?t=" + urllib.parse.quote("弹出窗口的标题"))
    assert window_open(main, url, "pop1") == {"label": "pop1", "isBridgeWindow": True, "created": True}
    pop = window_titled(app, x_session, "弹出窗口的标题", exclude=(main_wid,))
    assert Page(portal, "pop1").wait_ready()["title"] == "弹出窗口的标题"
    assert x_session.title(main_wid) == TITLE

    # A title that the page gives main lasts only until main's next page starts to load.
    main.run('await __BRIDGE__.window.getCurrentWindow().setTitle("页面改的标题");')
    harness.wait_for(lambda: x_session.title(main_wid) == "页面改的标题", 20, what="main's new title")
    main.run_nowait("location.reload();")
    Page(portal, "main").wait_ready(count=2)
    harness.wait_for(lambda: x_session.title(main_wid) == TITLE, 20, what="main's title to be reset")
    assert x_session.title(pop) == "弹出窗口的标题"


# ---------------------------------------------------------------- client pages


CLIENT_TITLES = [
    ("岚岫官网入口-天龙", "天龙" + HINTS),
    ("天龙-岚岫官网入口", "天龙 - " + HINTS),
    ("岚岫官网-天龙-二区", "天龙-二区" + HINTS),
    ("", HINTS[3:]),
]


def test_client_pages_hide_their_top_frame_get_the_hint_title_and_are_maximized(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    opened = []
    for n, (page_title, _) in enumerate(CLIENT_TITLES):
        url = portal.url("client.html?is_client=1&t=" + urllib.parse.quote(page_title))
        # window.open makes windows that cannot be resized; client pages make them so.
        assert window_open(main, url, f"client{n}")["created"] is True
        opened.append(url)
    reports = portal.reports.wait("client", len(CLIENT_TITLES), timeout=60)
    assert sorted(r["href"] for r in reports) == sorted(opened)
    assert [r["rows"] for r in reports] == ["0,*"] * len(CLIENT_TITLES)

    for page_title, expected in CLIENT_TITLES:
        wid = window_titled(app, x_session, expected, exclude=(main_wid,))
        harness.wait_for(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                         <= x_session.wm_state(wid), 20, what=f"the client window of {page_title!r} maximized")
        assert {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                "_NET_WM_ACTION_MAXIMIZE_VERT"} <= allowed_actions(x_session, wid)
    assert x_session.title(main_wid) == TITLE
    assert "_NET_WM_STATE_MAXIMIZED_VERT" not in x_session.wm_state(main_wid)


def test_a_client_page_with_a_top_iframe_hides_it(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert window_open(main, portal.url("client_iframe.html?is_client=1"), "client_iframe")["created"] is True
    report = portal.reports.wait("client_iframe", timeout=60)[0]
    assert report["display"] == "none"
    wid = window_titled(app, x_session, "天龙 - " + HINTS, exclude=(main_wid,))
    harness.wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in x_session.wm_state(wid), 20, what="maximized")


def test_a_page_that_is_not_a_client_page_keeps_its_frames_and_title(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    # "is_client=1" in the fragment does not count.
    url = portal.url("client.html?t=" + urllib.parse.quote("岚岫官网入口-天龙") + "#is_client=1")
    assert window_open(main, url, "notclient")["created"] is True
    report = portal.reports.wait("client", timeout=60)[0]
    assert report["rows"] == "80,*"
    wid = window_titled(app, x_session, "岚岫官网入口-天龙", exclude=(main_wid,))
    settle()
    assert not x_session.wm_state(wid) & {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


# ---------------------------------------------------------------- marked links


def test_a_marked_link_opens_its_own_window_and_a_second_click_only_brings_it_back(start_box, x_session, portal):
    app, main = start_box("links.html")
    main_wid = window_titled(app, x_session, TITLE)
    first_href = main.run('return document.getElementById("first").href;')
    second_href = main.run('return document.getElementById("second").href;')
    label = link_label(first_href)
    assert label == link_label(second_href) == "aHR0cDovL2xvY2Fs"
    assert main.run("return urlToId(%s);" % json.dumps(first_href)) == label

    click(x_session, main_wid, main, "#first")
    link_wid = window_titled(app, x_session, "第一个窗口", exclude=(main_wid,))
    g = x_session.geometry(link_wid)
    assert (g["width"], g["height"]) == (1250, 820)
    assert labels(main) == ["main", label]
    assert Page(portal, label).wait_ready()["href"] == first_href
    # The link did not navigate the page it is in.
    assert main.run("return location.pathname;") == "/pc.php"

    # Minimised, then the second link with the same label: the window comes
    # back with its first page and the focus; no window is added.
    x_session.x(["xdotool", "windowminimize", "--sync", link_wid])
    harness.wait_for(lambda: not x_session.is_viewable(link_wid), 20, what="the link window minimised")
    click(x_session, main_wid, main, "#second")
    harness.wait_for(lambda: x_session.is_viewable(link_wid) and active_window(x_session) == int(link_wid), 20,
                     what="the link window restored and focused")
    settle()
    assert labels(main) == ["main", label]
    assert sorted(top_windows(app, x_session)) == sorted([main_wid, link_wid])
    assert x_session.title(link_wid) == "第一个窗口"
    assert len(Page(portal, label).loads()) == 1


def test_a_marked_link_with_a_width_only_opens_that_width_by_820(start_box, x_session, portal):
    app, main = start_box("links.html")
    main_wid = window_titled(app, x_session, TITLE)
    href = main.run('return document.getElementById("sized").href;')
    click(x_session, main_wid, main, "#sized")
    harness.wait_for(lambda: link_label(href) in labels(main), 20, what="the link window")
    wid = harness.wait_for(lambda: [w for w in top_windows(app, x_session) if w != main_wid], 20)[0]
    g = x_session.geometry(wid)
    assert (g["width"], g["height"]) == (700, 820)


# ---------------------------------------------------------------- window.open


def test_window_open_without_arguments_opens_newwindow_once(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert window_open(main) == {"label": "newwindow", "isBridgeWindow": True, "created": True}
    wid = window_titled(app, x_session, TITLE, exclude=(main_wid,))
    g = x_session.geometry(wid)
    assert (g["width"], g["height"]) == (800, 600)
    assert transient_for(x_session, wid) == int(main_wid)
    assert "_NET_WM_ACTION_RESIZE" not in allowed_actions(x_session, wid)
    hints = x_session.x(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
    assert "minimum size: 800 by 600" in hints and "maximum size: 800 by 600" in hints
    assert labels(main) == ["main", "newwindow"]

    again = window_open(main)
    assert again == {"label": "newwindow", "isBridgeWindow": True, "created": False,
                     "error": "a window with label `newwindow` already exists"}
    bad_name = window_open(main, portal.url("page.html"), "two words")
    assert bad_name["created"] is False
    settle()
    assert sorted(top_windows(app, x_session)) == sorted([main_wid, wid])
    assert labels(main) == ["main", "newwindow"]


def test_a_window_open_window_is_titled_with_the_product_name_until_its_page_loads(
        start_box, routes, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    url = portal.url("held.html?t=" + urllib.parse.quote("登录页面") + "&hold=login")
    assert window_open(main, url)["created"] is True
    harness.wait_for(lambda: "login" in routes.hold.requested, 30, what="the page to be held")
    wid = window_titled(app, x_session, TITLE, exclude=(main_wid,))
    settle()
    assert x_session.title(wid) == TITLE
    routes.hold.release("login")
    harness.wait_for(lambda: x_session.title(wid) == "登录页面", 30, what="the page's title")


FEATURES = [
    ("width=500 , height=400", (500, 400)),
    ("left=10,top=20", (800, 600)),
    ("Width=300,HEIGHT=200", (800, 600)),
    ("width=450", (450, 600)),
    ("height=300,width=350,height=320", (350, 320)),
]


def test_window_open_features_give_the_size(start_box, x_session, portal):
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    for n, (features, size) in enumerate(FEATURES):
        title = f"features {n}"
        url = portal.url("page.html?t=" + urllib.parse.quote(title))
        assert window_open(main, url, f"w{n}", features)["created"] is True, features
        wid = window_titled(app, x_session, title, exclude=(main_wid,))
        g = x_session.geometry(wid)
        assert (g["width"], g["height"]) == size, features


def test_window_open_in_a_window_other_than_main_is_not_replaced(start_box, x_session, portal):
    app, main = start_box()
    assert window_open(main, portal.url("page.html?t=other"), "other")["created"] is True
    other = Page(portal, "other")
    other.wait_ready()
    # The page's load has finished there too (the link script is in).
    harness.wait_for(lambda: other.run("return typeof window.urlToId;") == "function", 20)
    assert other.run("return window.open.toString().includes('[native code]');") is True


# ---------------------------------------------------------------- login callback


CALLBACKS = [
    ("/login/qqcallback", "login/qqcallback?code=1"),
    ("/login/weibocallback", "login/weibocallback/next?code=2"),
    ("/index.php", "index.php?m=Login&a=weixin&code=3"),
]


@pytest.mark.parametrize("route,path", CALLBACKS, ids=[c[0] for c in CALLBACKS])
def test_a_login_callback_in_newwindow_closes_it_and_reloads_main(start_box, routes, x_session, portal, route, path):
    routes[route] = "page.html"
    routes["/login/weibocallback/next"] = "page.html"
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert window_open(main, portal.url("page.html?t=" + urllib.parse.quote("登录")))["created"] is True
    login_wid = window_titled(app, x_session, "登录", exclude=(main_wid,))
    login = Page(portal, "newwindow")
    login.wait_ready()
    assert len(main.loads()) == 1

    login.navigate(portal.url(path))
    harness.wait_for(lambda: login_wid not in top_windows(app, x_session), 30, what="the login window to close")
    assert main.wait_ready(count=2)["href"] == portal.url("pc.php")
    assert labels(main) == ["main"]
    assert top_windows(app, x_session) == [main_wid]
    assert app.running()


NOT_CALLBACKS = [
    # label of the window, address
    ("other", "login/qqcallback?code=1"),            # not the login window
    ("newwindow", "LOGIN/QQCALLBACK?code=1"),        # another letter case
    ("newwindow", "page.html?m=login&a=weixin"),     # another letter case
    ("newwindow", "page.html?x=1#m=Login&a=weixin"),  # in the fragment
]


@pytest.mark.parametrize("label,path", NOT_CALLBACKS, ids=[f"{l}-{p}" for l, p in NOT_CALLBACKS])
def test_other_pages_leave_the_login_window_open(start_box, routes, x_session, portal, label, path):
    routes["/login/qqcallback"] = "page.html"
    routes["/LOGIN/QQCALLBACK"] = "page.html"
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    name = "" if label == "newwindow" else label
    assert window_open(main, portal.url("page.html?t=" + urllib.parse.quote("登录")), name)["created"] is True
    wid = window_titled(app, x_session, "登录", exclude=(main_wid,))
    window = Page(portal, label)
    window.wait_ready()
    window.navigate(portal.url(path))
    window.wait_ready(count=2)
    settle(2)
    assert wid in top_windows(app, x_session)
    assert len(main.loads()) == 1
    assert labels(main) == ["main", label]


def test_a_login_callback_on_another_host_leaves_the_login_window_open(start_box, routes, x_session, portal):
    routes["/login/qqcallback"] = "page.html"
    app, main = start_box()
    main_wid = window_titled(app, x_session, TITLE)
    assert window_open(main, portal.url("page.html?t=" + urllib.parse.quote("登录")))["created"] is True
    wid = window_titled(app, x_session, "登录", exclude=(main_wid,))
    login = Page(portal, "newwindow")
    login.wait_ready()
    # The same path on the portal's port, but by IP address.
    login.navigate(portal.url("login/qqcallback?code=1", host="127.0.0.1"))
    login.wait_ready(count=2)
    settle(2)
    assert wid in top_windows(app, x_session)
    assert len(main.loads()) == 1
