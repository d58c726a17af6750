"""A StatusNotifierWatcher for the tests: owns org.kde.StatusNotifierWatcher
on the session bus of its environment, accepts item registrations, and writes
one JSON line to standard output for each thing it sees: "ready" once it owns
the name, "registered" for each item, "signal" for each signal that a
registered item's sender emits (the dbusmenu's ItemsPropertiesUpdated, ...)."""

from __future__ import annotations

import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items: list[str] = []
watched: set[str] = set()


def say(**fields) -> None:
    sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_signal(conn, sender, path, interface, member, params):
    say(event="signal", sender=sender, path=path, interface=interface, member=member, args=params.unpack())


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (arg,) = params.unpack()
        service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
        items.append(service + item_path)
        if sender not in watched:
            watched.add(sender)
            conn.signal_subscribe(sender, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (service + item_path,)))
        say(event="registered", arg=arg, sender=sender, service=service, path=item_path)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main() -> None:
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", info.interfaces[0], on_call, on_get, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: say(event="ready"), lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
