#!/usr/bin/python3
# A GTK 3 window to select text in: one entry ("entry: ..." printed on every change), or with
# --view a multi-line text view ("view: ..." printed on every change), its text given or read
# from a file ("@path"), with --select-all all of it selected; --title TITLE names the window,
# --prgname NAME sets the program name its window class is made from and --at X,Y (or X Y)
# places it, --max-length N limits the entry. With --view, --popover TEXT shows over the text view
# a popover holding an entry with TEXT, focused, and --popup TEXT a popup window of the same
# program (one the window manager leaves alone) holding such an entry. --slow MS makes each change
# of the entry or view take that long before it is printed, as a field that filters a long list
# as one types. A line "busy MS" on standard input holds its loop that long, once it has answered
# "busy" (an application at work). A line "watch-clipboard" makes it read the clipboard's text
# whenever its owner changes ("clipboard read: TEXT"), as a program keeping a clipboard history
# does, answered "watching"; "watch-clipboard late" makes it read it for a change only with the
# next key it is sent, before that key's own handling (a program that takes in a change late). With --refusable, a line "refuse-writes" makes the entry stop
# telling accessibility that it is editable, so that a write through accessibility is refused
# while the entry still takes what is typed or pasted, answered "refusing".
import os
import sys
import time

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, Gdk, GLib, Gtk  # noqa: E402

arguments = sys.argv[1:]


def option(name):
    if name not in arguments:
        return None
    at = arguments.index(name)
    value = arguments[at + 1]
    del arguments[at:at + 2]
    return value


title = option("--title")
prgname = option("--prgname")
if "--at" in arguments:
    i = arguments.index("--at")
    if "," not in arguments[i + 1]:
        arguments[i + 1:i + 3] = [arguments[i + 1] + "," + arguments[i + 2]]
at = option("--at")
max_length = option("--max-length")
popover_text = option("--popover")
popup_text = option("--popup")
slow = option("--slow")
if prgname:
    GLib.set_prgname(prgname)
view = "--view" in arguments
if view:
    arguments.remove("--view")
select_all = "--select-all" in arguments
if select_all:
    arguments.remove("--select-all")
refusable = "--refusable" in arguments
if refusable:
    arguments.remove("--refusable")
refusing = False
text = arguments[0] if arguments else ""
if text.startswith("@"):
    with open(text[1:], encoding="utf-8") as source:
        text = source.read()


class RefusingAccessible(Gtk.EntryAccessible):
    def do_ref_state_set(self):
        states = Gtk.EntryAccessible.do_ref_state_set(self)
        if refusing:
            states.remove_state(Atk.StateType.EDITABLE)
        return states


class RefusableEntry(Gtk.Entry):
    pass


RefusableEntry.set_accessible_type(RefusingAccessible.__gtype__)


def changed(line):
    if slow:
        time.sleep(int(slow) / 1000)
    print(line, flush=True)


if view:
    window = Gtk.Window(title=title or "Ambrel GTK text view")
    window.set_default_size(420, 120)
    window.move(100, 580)
    area = Gtk.TextView()
    area.get_buffer().set_text(text)
    area.get_buffer().connect(
        "changed", lambda b: changed("view: " + b.get_text(b.get_start_iter(), b.get_end_iter(), False)))
    if select_all:
        area.get_buffer().select_range(area.get_buffer().get_start_iter(), area.get_buffer().get_end_iter())
    scrolled = Gtk.ScrolledWindow()
    scrolled.add(area)
    window.add(scrolled)
else:
    window = Gtk.Window(title=title or "Ambrel GTK target")
    window.set_default_size(420, 80)
    window.move(100, 450)
    entry = RefusableEntry() if refusable else Gtk.Entry()
    entry.set_text(text)
    if max_length:
        entry.set_max_length(int(max_length))
    entry.connect("changed", lambda e: changed("entry: " + e.get_text()))
    window.add(entry)
if at:
    window.move(*(int(v) for v in at.split(",")))
window.connect("destroy", Gtk.main_quit)
window.show_all()


def over_view_entry(content):
    inner = Gtk.Entry()
    inner.set_text(content)
    inner.set_width_chars(30)
    inner.connect("changed", lambda e: print("over: " + e.get_text(), flush=True))
    # Nothing selected until the test selects: a focused entry selects all of its text.
    inner.connect("map", lambda e: GLib.idle_add(lambda: e.select_region(0, 0)))
    return inner


if view and popover_text is not None:
    popover = Gtk.Popover.new(area)
    popover.set_modal(False)
    # Below the first line, inside the window: GTK shows no popover past its window's edge.
    pointed = Gdk.Rectangle()
    pointed.x, pointed.y, pointed.width, pointed.height = 40, 16, 1, 1
    popover.set_pointing_to(pointed)
    popover.set_position(Gtk.PositionType.BOTTOM)
    inner = over_view_entry(popover_text)
    popover.add(inner)
    popover.show_all()
    popover.popup()
    inner.grab_focus()
if view and popup_text is not None:
    popup = Gtk.Window(type=Gtk.WindowType.POPUP)
    inner = over_view_entry(popup_text)
    popup.add(inner)
    x, y = window.get_position()
    popup.move(x + 40, y + 30)
    popup.show_all()


def command(source, condition):
    line = os.read(source, 256).decode().split()
    global refusing
    if not line:
        return False
    if len(line) == 2 and line[0] == "busy":
        print("busy", flush=True)
        time.sleep(int(line[1]) / 1000)
    elif line == ["watch-clipboard"]:
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        clipboard.connect("owner-change", lambda c, e: c.request_text(
            lambda c, t: print("clipboard read: " + (t or ""), flush=True)))
        print("watching", flush=True)
    elif line == ["watch-clipboard", "late"]:
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        changes = []
        clipboard.connect("owner-change", lambda c, e: changes.append(e))

        def read_late(widget, event):
            if changes:
                changes.clear()
                clipboard.request_text(lambda c, t: print("clipboard read: " + (t or ""), flush=True))
            return False
        window.connect("key-press-event", read_late)
        print("watching", flush=True)
    elif line == ["refuse-writes"] and refusable:
        refusing = True
        print("refusing", flush=True)
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
print("ready", flush=True)
Gtk.main()
