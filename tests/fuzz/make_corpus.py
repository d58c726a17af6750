#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

URL and URL pattern seeds come from the WHATWG conformance data (a selection,
to keep the corpus small); the others are written here from the formats the
program reads, the minisign seeds signed with the test key in
tests/fixtures/minisign (needs the `minisign` program). Each file is named by
the SHA-1 of its bytes, as libFuzzer names the inputs it keeps.

Usage: tests/fuzz/make_corpus.py [--conformance DIR]
"""

import argparse
import hashlib
import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")

URL_SEEDS = 300
URLPATTERN_SEEDS = 110


def write_corpus(target, seeds):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    names = set()
    for seed in seeds:
        if isinstance(seed, str):
            seed = seed.encode("utf-8", "surrogatepass")
        name = hashlib.sha1(seed).hexdigest()
        if name in names:
            continue
        names.add(name)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed)
    print(f"{target}: {len(names)} seeds")


def spread(items, count):
    """`count` items spread evenly over the list, in order."""
    if len(items) <= count:
        return list(items)
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


# ---- URL: "input" or "input\nbase" (the parser drops newlines anyway) ----
def url_seeds(conformance):
    with open(os.path.join(conformance, "urltestdata.json"), encoding="utf-8") as f:
        cases = [c for c in json.load(f) if isinstance(c, dict) and "input" in c]
    seeds = []
    for c in spread(cases, URL_SEEDS):
        text = c["input"].replace("\n", "")
        if c.get("base") is not None:
            text += "\n" + c["base"]
        seeds.append(text)
    # Inputs that once broke a check: a protocol setter value with a newline.
    seeds.append("abc:rootless\nabc\nabc://host/path")
    # The protocol setter from a special scheme to "file" with host "localhost".
    seeds.append("wss://localhost/\nfile:")
    # Ill-formed UTF-8 around carriage returns (removed only after decoding).
    seeds.append(b"http://exam\xf3\r\xa4\xa4\xa4/\xc3\t\xa9?\xed\xa0\x80#\xf0\x9f")
    return seeds


# ---- URL patterns: flags byte, then fields separated by "\n" ----
INIT_KEYS = ["protocol", "username", "password", "hostname", "port", "pathname", "search", "hash", "baseURL"]
ABSENT = "\udcff"  # written as the byte 0xff (surrogateescape): a component left out


def init_fields(d):
    return [d[k] if k in d else ABSENT for k in INIT_KEYS]


def pattern_seed(case):
    args = case["pattern"]
    inputs = case.get("inputs", [])
    if not args:
        return None
    ignore_case = any(isinstance(a, dict) and a.get("ignoreCase") for a in args[1:])
    flags = 4 if ignore_case else 0
    if isinstance(args[0], str):
        base = args[1] if len(args) > 1 and isinstance(args[1], str) else ""
        fields = [args[0], base]
    else:
        flags |= 1
        fields = init_fields(args[0])
    if inputs and isinstance(inputs[0], dict):
        flags |= 8
        fields += init_fields(inputs[0])
    elif inputs:
        fields += [inputs[0], inputs[1] if len(inputs) > 1 and isinstance(inputs[1], str) else ""]
    if any("\n" in f for f in fields):
        return None
    try:
        return (chr(0x30 | flags) + "\n".join(fields)).encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:  # a lone surrogate in the data
        return None


def urlpattern_seeds(conformance):
    with open(os.path.join(conformance, "urlpatterntestdata.json"), encoding="utf-8") as f:
        cases = json.load(f)
    seeds = [s for s in (pattern_seed(c) for c in spread(cases, URLPATTERN_SEEDS)) if s]
    # Permission patterns of the program's table, and label globs.
    for pattern, urls in [
        ("https://*", ["https://www.example.com/pc.php?x=1#top", "http://example.com/"]),
        ("http://*", ["http://localhost/", "http://localhost:8001/"]),
        ("http://localhost:8001", ["http://localhost:8001/pc.php", "http://localhost:8002/"]),
        ("https://www.quibex.com", ["https://www.quibex.com/", "https://www.quibex.com/a/b?c"]),
        ("https://*.example.com/app/:id", ["https://a.example.com/app/7"]),
    ]:
        seeds.append("2" + "\n".join([pattern] + urls))
    for glob, labels in [
        ("*", ["main", ""]),
        ("main", ["main", "mai"]),
        ("win-?", ["win-1", "win-12"]),
        ("[a-z]*[!0-9]", ["abc", "ab1"]),
        ("\\*x", ["*x", "ax"]),
        ("页面*", ["页面一", "page"]),
    ]:
        seeds.append("3" + "\n".join([glob] + labels))
    # A default port followed by other text; a fragment pattern that begins with "#".
    seeds.append("0http://[\\:\\:1]:80\u3002\n\nhttp://[::1]:8080/\n")
    fields = [ABSENT] * 7 + ["##a#", ABSENT, "https://x.test/#x", ""]
    seeds.append(b"1" + "\n".join(fields).encode("utf-8", "surrogateescape"))
    # Broken UTF-8 in a URL to match: one U+FFFD for each maximal ill-formed part.
    seeds.append(b"2ht*ps://*\nhttps://www.e\xef\xbc?\xff\xfe/x\nhttps://\xf0\x9f\x98x.test/")
    return seeds


# ---- Window options: JSON text ----
def window_options_seeds():
    return [
        "{}",
        '{"label":"popup","url":"https://www.example.com/pc.php","title":"登录","width":1024,"height":700.5}',
        '{"label":"game","url":"game/start.html","center":true,"resizable":false,"fullscreen":false}',
        '{"min-width":300,"minHeight":200,"maxWidth":1900,"max-height":1000,"x":-20.5,"y":10}',
        '{"preventOverflow":{"width":4,"height":6},"theme":"DARK","titleBarStyle":"Overlay"}',
        '{"prevent-overflow":true,"trafficLightPosition":{"x":12,"y":14.5}}',
        '{"backgroundColor":"#10203040","background-throttling":"suspend","devtools":null}',
        '{"backgroundColor":[16,32,48,64],"windowEffects":{"effects":["mica"],"radius":2}}',
        '{"disable_input_accessory_view":true,"windowClassname":"gamebox","proxyUrl":"http://127.0.0.1:3128/"}',
        '{"userAgent":null,"user-agent":"GameBox/1"}',
        '{"title":"a","title":"b"}',
        '{"windowEffects":{"effects":[],"effects":[]}}',
        '{"unknownOption":1}',
        '{"width":1e400}',
        '[1,2,3]',
        '{"label":"main","create":false,"visible":false,"decorations":false,"alwaysOnTop":true}',
    ]


# ---- Page commands: command, label, origin, JSON arguments ----
def invoke_seeds():
    seeds = [
        ("plugin:window|set_title", "main", "", {"label": "main", "value": "新标题"}),
        ("plugin:window|get_all_windows", "main", "https://www.example.com/pc.php", {}),
        ("plugin:window|set_focus", "main", "", {"label": "other"}),
        ("plugin:window|is_fullscreen", "main", "", {"label": "main"}),
        ("plugin:window|is_maximizable", "popup", "http://localhost:8001/", {"label": "main"}),
        ("plugin:window|unminimize", "main", "ftp://example.com/", {"label": "main"}),
        ("plugin:webview|create_webview_window", "main", "",
         {"options": {"label": "popup", "url": "https://www.example.com/", "width": 900}}),
        ("plugin:webview|create_webview_window", "main", "", {"options": {"label": "bad label!"}}),
        ("plugin:webview|create_webview_window", "main", "", {"options": {"label": "main"}}),
        ("plugin:app|version", "main", "", {}),
        ("plugin:app|name", "main", "https://www.quibex.com/", None),
        ("plugin:dialog|message", "main", "", {"message": "你好", "title": "t", "kind": "warning"}),
        ("plugin:dialog|ask", "main", "", {"message": "?", "yesButtonLabel": "是", "noButtonLabel": "否"}),
        ("plugin:dialog|confirm", "main", "", {"message": 5}),
        ("plugin:shell|open", "main", "", {"path": "https://www.example.com/"}),
        ("plugin:shell|open", "main", "", {"path": "file:///etc/passwd"}),
        ("plugin:opener|open_url", "main", "https://a.test/", {"url": "mailto:someone@example.com"}),
        ("plugin:opener|open_url", "main", "", {"url": "javascript:alert(1)"}),
        ("plugin:updater|check", "main", "", {}),
        ("plugin:updater|check", "popup", "", {}),
        ("plugin:event|listen", "main", "", {"event": "x", "handler": 1}),
        ("plugin:__CHANNEL__|fetch", "main", "", {}),
        ("plugin:nothing|here", "main", "", {}),
        ("greet", "main", "", {"name": "玩家"}),
        ("greet", "main", "", {"name": True}),
        ("boom", "main", "", {}),
        ("plugin:window|set_title", "main", "", [1, 2]),
    ]
    out = []
    for command, label, origin, args in seeds:
        text = "null" if args is None else json.dumps(args, ensure_ascii=False)
        out.append("\n".join([command, label, origin, text]))
    return out


# ---- Single instance: marker, byte count, payload ----
def single_instance_seeds():
    def message(marker, payload, count=None):
        return struct.pack("<II", marker, len(payload) if count is None else count) + payload

    return [
        message(1542, b"/home/player|/opt/box/quibex_web_app|--flag|two words\0"),
        message(1542, b"/home/player|/opt/box/quibex_web_app\0"),
        message(1542, b"/tmp\0"),
        message(1542, b"\0"),
        message(1542, b""),
        message(1542, "/home/玩家|程序\0".encode()),
        message(1542, b"/home/\xff\xfe|a\xc3|b\xe2\x82\0trailing"),
        message(1542, b"/x|a", count=100),
        message(1542, b"", count=0x7FFFFFFF),
        message(7, b"/home|x\0"),
        b"\x06\x06\x00",
    ]


# ---- Update manifests ----
def manifest_seeds():
    url_sig = '"url": "https://dl.example.test/box.exe", "signature": "c2ln"'
    return [
        '{"version": "1.0.7", "notes": "修复", "pub_date": "2024-05-01T12:30:00Z", ' + url_sig + "}",
        '{"version": "v1.0.7", ' + url_sig + "}",
        '{"name": "2.0.0-beta.1+build.5", ' + url_sig + "}",
        '{"version": "1.0.6", ' + url_sig + "}",
        '{"version": "1.0.7", "pub_date": "2024-02-29T23:59:60.123+08:00", ' + url_sig + "}",
        '{"version": "1.0.7", "pub_date": "2023-02-29T00:00:00Z", ' + url_sig + "}",
        '{"version": "1.0.7", "platforms": {"windows-x86_64": {"url": "https://dl.example.test/a.exe", '
        '"signature": "a"}, "linux-x86_64": {"url": "https://dl.example.test/a.AppImage", "signature": "b"}}}',
        '{"version": "1.0.7", "platforms": {"darwin-aarch64": {"url": "https://x.test/a", "signature": "a"}}}',
        '{"version": "1.0.7", "version": "1.0.8", ' + url_sig + "}",
        '{"version": "1.0.7", "platforms": {"windows-x86_64": {"url": "/relative.exe", "signature": "a"}}}',
        '{"endpoints": ["https://update.example.test/{{target}}/{{arch}}/{{current_version}}"], '
        '"pubkey": "a2V5", "windows": {"installMode": "quiet", "installerArgs": ["/D=C:\\\\Games"]}}',
        "2024-05-01t12:30:00.5-01:30",
        "+1048576",
    ]


# ---- Minisign: flags, key file, NUL, signature file, NUL, data ----
def minisign_seeds():
    key_dir = os.path.join(ROOT, "tests", "fixtures", "minisign")
    with open(os.path.join(key_dir, "test.pub"), "rb") as f:
        pub = f.read()
    seeds = []
    if shutil.which("minisign") is None:
        print("minisign: the minisign program is missing; seeds without valid signatures", file=sys.stderr)
        signatures = []
    else:
        signatures = []
        with tempfile.TemporaryDirectory() as tmp:
            data = b"MZ\x90\x00 an installer for the game box"
            path = os.path.join(tmp, "package.exe")
            with open(path, "wb") as f:
                f.write(data)
            for legacy in (False, True):
                sig_path = path + (".legacy" if legacy else "") + ".minisig"
                cmd = ["minisign", "-S", "-s", os.path.join(key_dir, "test.key"), "-m", path,
                       "-t", "timestamp:1714566600\tfile:package.exe", "-x", sig_path]
                if legacy:
                    cmd.insert(2, "-l")
                subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                with open(sig_path, "rb") as f:
                    signatures.append((f.read(), data))
    import base64

    for sig, data in signatures:
        seeds.append(b"\0" + pub + b"\0" + sig + b"\0" + data)
        seeds.append(b"\1" + base64.b64encode(pub) + b"\0" + base64.b64encode(sig) + b"\0" + data)
        seeds.append(b"\0" + pub + b"\0" + sig.replace(b"\n", b"\r\n") + b"\0" + data + b"!")
    seeds.append(b"\0" + pub + b"\0untrusted comment: x\nRWQ=\ntrusted comment: y\nAA==\n\0data")
    seeds.append(b"\1not base64\0also not\0data")
    return seeds


# ---- Archives: update packages ----
def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 1, 12, 0, 0))
            info.compress_type = method
            info.create_system = 3  # Unix: the mode is in the external attributes
            info.external_attr = mode << 16
            z.writestr(info, data)
    return buf.getvalue()


def archive_seeds():
    reg = stat.S_IFREG | 0o644
    folder = stat.S_IFDIR | 0o755
    link = stat.S_IFLNK | 0o777
    return [
        zip_bytes([("quibex_web_app_1.0.7_x64-setup.exe", b"MZ" + b"\0" * 64, reg)]),
        zip_bytes([("bin/", b"", folder), ("bin/app.msi", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", reg),
                   ("readme.txt", b"read me " * 20, reg)]),
        zip_bytes([("a.exe", b"stored", reg)], method=zipfile.ZIP_STORED),
        zip_bytes([("../escape.exe", b"x", reg)]),
        zip_bytes([("/absolute.exe", b"x", reg)]),
        zip_bytes([("dir\\..\\x.exe", b"x", reg)]),
        zip_bytes([("link", b"/etc/passwd", link)]),
        zip_bytes([("a", b"file", reg), ("a/b", b"under a file", reg)]),
        zip_bytes([("./x/./y.exe", b"x", reg), ("x/", b"", folder)]),
        b"PK\x05\x06" + b"\0" * 18,
        b"MZ\x90\x00\x03\x00\x00\x00",
        b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 8,
    ]


# ---- Local pages: request paths ----
def localpages_seeds():
    return [
        "/", "", "/index.html", "/main.js", "/styles.css", "/dialog", "/dialog.html/", "/assets/host.svg",
        "assets/javascript.svg", "/assets/", "/ASSETS/host.SVG", "/index.html?x=1#top", "/%2e%2e/etc/passwd",
        "/assets/%2E/host.svg", "/a%2fb", "/a%00b", "/a\\b", "/%zz", "/%4", "/missing/page", "//main.js",
        "/页面",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--conformance", default=os.path.join(ROOT, "..", "shared", "conformance"))
    args = parser.parse_args()

    write_corpus("url", url_seeds(args.conformance))
    write_corpus("urlpattern", urlpattern_seeds(args.conformance))
    write_corpus("window_options", window_options_seeds())
    write_corpus("invoke_args", invoke_seeds())
    write_corpus("single_instance", single_instance_seeds())
    write_corpus("manifest", manifest_seeds())
    write_corpus("minisign", minisign_seeds())
    write_corpus("archive", archive_seeds())
    write_corpus("localpages", localpages_seeds())


if __name__ == "__main__":
    main()
