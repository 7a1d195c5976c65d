#!/usr/bin/python3
"""A small window that offers the files named on its command line for dragging, as a file manager
does (text/uri-list), so a test can drop real files on another window with the pointer.

Prints "ready <x> <y>" (the screen point to press) once the window is on screen."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = 120
uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]

window = Gtk.Window(title="zelvo-drag-source")
window.set_default_size(SIZE, SIZE)
screen = Gdk.Screen.get_default()
x, y = screen.get_width() - SIZE - 10, screen.get_height() - SIZE - 10
window.move(x, y)

area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
area.drag_source_add_uri_targets()
area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
window.add(area)
window.connect("destroy", Gtk.main_quit)


def announce(*_args):
    print(f"ready {x + SIZE // 2} {y + SIZE // 2}", flush=True)
    return False


window.connect("map-event", lambda *_a: GLib.timeout_add(200, announce))
window.show_all()
Gtk.main()
