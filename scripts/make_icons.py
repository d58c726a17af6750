#!/usr/bin/env python3
"""Makes every icon file of the game box from icons/source.svg.

Writes into icons/:
  32x32.png, 128x128.png, 128x128@2x.png (256 x 256)  bundle images
  icon.ico    one icon group of six 32-bit PNG images: 32, 16, 24, 48, 64, 256
  icon.icns   PNG images from 16 to 1024 pixels
  hicolor/NxN.png  the sizes of the desktop's icon theme that the bundle
              images lack (16, 24, 48, 64), installed with 32, 128 and 256
  icon32.rgba the 32 x 32 image as raw RGBA (not premultiplied, rows top to
              bottom), 4096 bytes; the program's default window icon

The drawing is rendered once for each size with rsvg-convert (Debian package
librsvg2-bin). Every PNG is then written anew by this script (8-bit RGBA, no
extra chunks), so that the same renders always give the same files and the
32 x 32 picture is the same in the .ico, the .png and the raw pixels.

Usage: scripts/make_icons.py [--check]
  --check  render into a temporary folder and report whether the committed
           files are up to date (exit code 1 when they differ).
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "icons")
SOURCE = os.path.join(ICONS, "source.svg")

ICO_SIZES = [32, 16, 24, 48, 64, 256]
# Icon theme sizes without a bundle image of their own.
HICOLOR_EXTRA_SIZES = [16, 24, 48, 64]
# Apple icon types that hold PNG data, by pixel size.
ICNS_TYPES = [
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
    (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512),
]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


# ---- PNG reading (what rsvg-convert writes: 8-bit RGB or RGBA, not interlaced) ----

def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(data, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prior = bytearray(stride)
    at = 0
    for y in range(height):
        kind = data[at]
        row = bytearray(data[at + 1:at + 1 + stride])
        at += 1 + stride
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prior[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                up_left = prior[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + _paeth(left, prior[i], up_left)) & 0xFF
        elif kind != 0:
            raise ValueError("unknown PNG filter type %d" % kind)
        out[y * stride:(y + 1) * stride] = row
        prior = row
    return bytes(out)


def read_png_rgba(data):
    """Returns (width, height, rgba bytes) of an 8-bit RGB or RGBA PNG."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    at = len(PNG_SIGNATURE)
    header = None
    idat = bytearray()
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG form: depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    bpp = 4 if colour == 6 else 3
    pixels = _unfilter(zlib.decompress(bytes(idat)), width, height, bpp)
    if bpp == 3:
        rgba = bytearray()
        for i in range(0, len(pixels), 3):
            rgba += pixels[i:i + 3] + b"\xff"
        pixels = bytes(rgba)
    return width, height, pixels


# ---- PNG writing: 8-bit RGBA, one filter a row chosen by the usual heuristic ----

def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def _filter_row(row, prior, bpp):
    n = len(row)
    left = bytes(bpp) + row[:n - bpp]
    up_left = bytes(bpp) + prior[:n - bpp]
    candidates = [
        (0, row),
        (1, bytes((row[i] - left[i]) & 0xFF for i in range(n))),
        (2, bytes((row[i] - prior[i]) & 0xFF for i in range(n))),
        (3, bytes((row[i] - ((left[i] + prior[i]) >> 1)) & 0xFF for i in range(n))),
        (4, bytes((row[i] - _paeth(left[i], prior[i], up_left[i])) & 0xFF for i in range(n))),
    ]

    def cost(c):
        return sum(b if b < 128 else 256 - b for b in c[1])

    kind, filtered = min(candidates, key=cost)
    return bytes([kind]) + filtered


def write_png_rgba(width, height, rgba):
    stride = width * 4
    prior = bytes(stride)
    raw = bytearray()
    for y in range(height):
        row = rgba[y * stride:(y + 1) * stride]
        raw += _filter_row(row, prior, 4)
        prior = row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return PNG_SIGNATURE + _chunk(b"IHDR", ihdr) + _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b"")


# ---- Containers ----

def make_ico(images):
    """images: list of (size, png bytes), stored in the given order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    body = b""
    for size, png in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(body))
        body += png
    return header + entries + body


def make_icns(entries):
    """entries: list of (four-byte type, png bytes)."""
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


# ---- Rendering ----

def render(size, workdir):
    rsvg = shutil.which("rsvg-convert")
    if rsvg is None:
        sys.exit("make_icons: rsvg-convert is missing (Debian package librsvg2-bin)")
    out = os.path.join(workdir, "render-%d.png" % size)
    subprocess.run([rsvg, "--width", str(size), "--height", str(size), "--format", "png", "--output", out, SOURCE],
                   check=True)
    with open(out, "rb") as f:
        width, height, rgba = read_png_rgba(f.read())
    if (width, height) != (size, size):
        sys.exit("make_icons: rsvg-convert gave %dx%d for size %d" % (width, height, size))
    return rgba


def build(workdir):
    """Returns {file name: bytes} of every icon file."""
    sizes = sorted(set(ICO_SIZES) | {s for _, s in ICNS_TYPES} | {128})
    png = {}
    rgba = {}
    for size in sizes:
        rgba[size] = render(size, workdir)
        png[size] = write_png_rgba(size, size, rgba[size])
    return {
        "32x32.png": png[32],
        "128x128.png": png[128],
        "128x128@2x.png": png[256],
        "icon.ico": make_ico([(s, png[s]) for s in ICO_SIZES]),
        "icon.icns": make_icns([(kind, png[s]) for kind, s in ICNS_TYPES]),
        "icon32.rgba": rgba[32],
        **{"hicolor/%dx%d.png" % (s, s): png[s] for s in HICOLOR_EXTRA_SIZES},
    }


def main(argv):
    check = "--check" in argv[1:]
    with tempfile.TemporaryDirectory() as workdir:
        files = build(workdir)
    stale = []
    for name, data in files.items():
        path = os.path.join(ICONS, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except FileNotFoundError:
                stale.append(name)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            print("wrote icons/%s (%d bytes)" % (name, len(data)))
    if check:
        if stale:
            print("out of date: " + ", ".join(stale))
            return 1
        print("all icon files are up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
