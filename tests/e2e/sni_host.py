#!/usr/bin/python3
"""A StatusNotifierItem host for the GTK window's test, on the session bus it is given: owns the
watcher's name with a host registered, and for the first item that registers prints one JSON
line {"title", "icon", "menu": [labels, with a submenu's labels after its own as a list]}.
Then each line read from standard input is the label of a menu item to click, by dbusmenu's
Event; it answers "clicked <label>" (or "missing <label>")."""

import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []
menu_ids = {}


def layout_labels(node):
    _id, props, children = node
    out = []
    for child in children:
        cid, cprops, grand = child
        label = cprops.get("label", "")
        if label:
            menu_ids[label] = (cid)
            out.append(label)
            if grand:
                out.append(layout_labels(child))
    return out


def describe(sender, path):
    def prop(name):
        reply = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                              GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]
    menu_path = prop("Menu")
    layout = bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                           5000, None).unpack()[1]
    items.append((sender, menu_path))
    print(json.dumps({"title": prop("Title"), "icon": prop("IconName"),
                      "menu": layout_labels(layout)}), flush=True)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        item_sender = sender if service.startswith("/") else service
        invocation.return_value(None)
        if not items:
            GLib.idle_add(lambda: describe(item_sender, item_path) and False)
        return
    invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", []),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


def click(label):
    sender, menu_path = items[0]
    if label not in menu_ids:
        print("missing " + label, flush=True)
        return False
    bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (menu_ids[label], "clicked", GLib.Variant("i", 0), 0)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    print("clicked " + label, flush=True)
    return False


def read_commands():
    for line in sys.stdin:
        GLib.idle_add(click, line.strip())
    GLib.idle_add(loop.quit)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, None, None)
threading.Thread(target=read_commands, daemon=True).start()
print("ready", flush=True)
loop.run()
