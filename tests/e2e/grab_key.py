#!/usr/bin/env python3
"""Holds a passive key grab on the root window, as another program that owns a
global shortcut would, until its standard input closes.

Usage: grab_key.py KEYSYM [MODIFIER_MASK]   e.g. grab_key.py F11, grab_key.py Right 8
Prints "grabbed" once the X server has accepted the grab, or "failed: ..." and
exits 1."""
import ctypes
import ctypes.util
import sys

GRAB_MODE_ASYNC = 1
LOCK_MASK = 1 << 1
MOD2_MASK = 1 << 4  # Num Lock on most keyboards

_errors = []


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


def main() -> int:
    keysym_name = sys.argv[1]
    modifiers = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))

    def on_error(_display, event):
        _errors.append(event.contents.error_code)
        return 0

    handler = handler_type(on_error)
    xlib.XSetErrorHandler(handler)

    display = xlib.XOpenDisplay(None)
    if not display:
        print("failed: cannot open the display", flush=True)
        return 1
    root = xlib.XDefaultRootWindow(display)
    keycode = xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(keysym_name.encode()))
    if not keycode:
        print(f"failed: no key for {keysym_name}", flush=True)
        return 1
    for lock in (0, LOCK_MASK, MOD2_MASK, LOCK_MASK | MOD2_MASK):
        xlib.XGrabKey(display, keycode, modifiers | lock, root, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    xlib.XSync(display, 0)
    if _errors:
        print(f"failed: X error {_errors[0]}", flush=True)
        return 1
    print("grabbed", flush=True)
    sys.stdin.read()  # hold the grab until the test closes our input
    return 0


if __name__ == "__main__":
    sys.exit(main())
