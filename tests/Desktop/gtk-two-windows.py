#!/usr/bin/python3
# One GTK 3 process with two windows or more: "Ambrel GTK first", an entry holding the text given
# (all of it selected, "entry: ..." printed on every change) at X Y, and, with --view-under TEXT,
# "Ambrel GTK second" right under it, a text view ("view: ..." printed on every change). Lines on
# standard input add a window of the same process at X Y, W × H, holding only a drawing area:
#   cover X Y W H   one that takes no focus, kept above the others ("Ambrel GTK cover")
#   blank X Y W H   an ordinary one, which takes the focus ("Ambrel GTK blank")
# each answered by "shown". The process lives on when a window closes.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

arguments = sys.argv[1:]
under = None
if "--view-under" in arguments:
    at = arguments.index("--view-under")
    under = arguments[at + 1]
    del arguments[at:at + 2]
text, x, y = arguments[0], int(arguments[1]), int(arguments[2])


def say(line):
    print(line, flush=True)


if under is not None:
    second = Gtk.Window(title="Ambrel GTK second")
    second.set_default_size(420, 120)
    second.move(x, y)
    view = Gtk.TextView()
    view.get_buffer().set_text(under)
    view.get_buffer().connect(
        "changed", lambda b: say("view: " + b.get_text(b.get_start_iter(), b.get_end_iter(), False)))
    second.add(view)
    second.show_all()

first = Gtk.Window(title="Ambrel GTK first")
first.set_default_size(420, 80)
first.move(x, y)
entry = Gtk.Entry()
entry.set_text(text)
entry.connect("changed", lambda e: say("entry: " + e.get_text()))
first.add(entry)
first.show_all()
entry.grab_focus()
entry.select_region(0, -1)

windows = []


def command(source, condition):
    line = source.readline()
    if not line:
        return False
    words = line.split()
    if len(words) == 5 and words[0] in ("cover", "blank"):
        kind = words[0]
        wx, wy, width, height = (int(v) for v in words[1:])
        window = Gtk.Window(title="Ambrel GTK " + kind)
        if kind == "cover":
            window.set_accept_focus(False)
            window.set_focus_on_map(False)
            window.set_keep_above(True)
        window.set_default_size(width, height)
        window.move(wx, wy)
        window.add(Gtk.DrawingArea())
        window.show_all()
        windows.append(window)
        say("shown")
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
say("ready")
Gtk.main()
