#!/usr/bin/python3
# Two GTK 3 windows side by side, "Ambrel GTK left" at X Y and "Ambrel GTK right" W pixels to its
# right (each W x H), that print every button press and release and every scroll they get:
#   press|release NAME BUTTON ROOT_X ROOT_Y MODIFIERS
#   scroll NAME DIRECTION ROOT_X ROOT_Y MODIFIERS
#   key NAME KEY  (a key pressed while the window has the focus, by its GDK name)
# MODIFIERS is "-" or names joined by "+" (shift, control, alt, super).
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])


def modifiers(state):
    names = [name for name, mask in (("shift", Gdk.ModifierType.SHIFT_MASK),
                                     ("control", Gdk.ModifierType.CONTROL_MASK),
                                     ("alt", Gdk.ModifierType.MOD1_MASK),
                                     ("super", Gdk.ModifierType.MOD4_MASK)) if state & mask]
    return "+".join(names) or "-"


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def window(name, left):
    w = Gtk.Window(title="Ambrel GTK " + name)
    w.set_default_size(width, height)
    w.move(left, y)
    area = Gtk.DrawingArea()
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK
                    | Gdk.EventMask.SCROLL_MASK)

    def pressed(widget, event):
        # Double and triple clicks come as extra events after their presses: counted once.
        if event.type == Gdk.EventType.BUTTON_PRESS:
            say("press", name, event.button, int(event.x_root), int(event.y_root), modifiers(event.state))
        return True

    def released(widget, event):
        say("release", name, event.button, int(event.x_root), int(event.y_root), modifiers(event.state))
        return True

    def scrolled(widget, event):
        say("scroll", name, event.direction.value_nick, int(event.x_root), int(event.y_root),
            modifiers(event.state))
        return True

    def key(widget, event):
        say("key", name, Gdk.keyval_name(event.keyval))
        return True

    w.connect("key-press-event", key)
    area.connect("button-press-event", pressed)
    area.connect("button-release-event", released)
    area.connect("scroll-event", scrolled)
    w.add(area)
    w.show_all()


window("left", x)
window("right", x + width)
say("ready")
Gtk.main()
