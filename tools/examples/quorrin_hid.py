#!/usr/bin/python3
"""Calling the Quorrin HID daemon from Python with GDBus (Debian: python3-gi, gir1.2-glib-2.0).

Sets a colour, starts a pulse, shows how a refusal reads, then prints every button and jack
signal until Ctrl-C. Usage: quorrin_hid.py [BUS_ADDRESS]   (default: the system bus)
"""
import sys

from gi.repository import Gio, GLib

NAME = "vorn.zorvik.Quorrin.Hid"
PATH = "/vorn/zorvik/Quorrin/Hid"
IFACE = "vorn.zorvik.Quorrin.Hid"

if len(sys.argv) > 1:
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
else:
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)


def call(method, signature=None, *values):
    args = GLib.Variant("(" + signature + ")", values) if signature else None
    return bus.call_sync(NAME, PATH, IFACE, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)


call("SetColor", "yyy", 255, 0, 16)
call("PulseColor", "yyyd", 0, 0, 255, 2.5)
try:
    call("PulseColor", "yyyd", 0, 0, 255, 0.01)
except GLib.Error as error:
    # The D-Bus error name, e.g. org.freedesktop.DBus.Error.InvalidArgs, and the daemon's text.
    name = Gio.DBusError.get_remote_error(error)
    text = error.message
    if text.startswith("GDBus.Error:"):
        text = text.split(": ", 1)[-1]
    print("refused:", name, "-", text, flush=True)


def on_signal(connection, sender, path, interface, member, parameters):
    # Subscribed by the well-known name: GDBus passes only what its present owner sends.
    print(member, *parameters.unpack(), flush=True)


bus.signal_subscribe(NAME, IFACE, None, PATH, None, Gio.DBusSignalFlags.NONE, on_signal)
print("listening", flush=True)
loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 2, loop.quit)   # SIGINT
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)  # SIGTERM
loop.run()
