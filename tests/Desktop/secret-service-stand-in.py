#!/usr/bin/python3
# A stand-in for a desktop's keyring: a Secret Service on the session bus with one collection, the
# default one, whose items are locked or not one by one. Its prompts show nothing: one stays
# standing until the test answers it ("complete" or "dismiss" on standard input), or forever.
#
# Standard input, one command a line:
#   item <json>          adds an item: {"attributes": {...}, "secret": "<text>", "locked": bool}
#   lock-collection      the collection is locked (creating an item in it needs an unlock)
#   complete             every prompt shown is answered: what it unlocks is unlocked
#   dismiss              every prompt shown is dismissed, as a user closing it
#   vanish-on <method>   the next call of that method ends this process, unanswered
#   say <text>           prints the text (once every command before it has been carried out)
# Standard output, one event a line: "ready" once it owns its name; "<Method> <object path>" for
# each call it is asked, and "completed"/"dismissed <prompt path>" for each prompt answered.
#
# `--activated <file>`: started by the bus to answer a call; writes the file first.
# `--prompt-window`: each prompt is also an ordinary window, as a desktop's prompter shows it
# ("Unlock the keyring", a password field, Unlock and Cancel buttons; Enter in the field
# unlocks), which takes the focus; "window <prompt path>" is said once it has the focus, and
# the window goes when the prompt is answered.
import json
import os
import sys

from gi.repository import Gio, GLib

prompt_windows = "--prompt-window" in sys.argv
if prompt_windows:
    sys.argv.remove("--prompt-window")
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk  # noqa: E402
windows = {}  # prompt path -> its window

NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/><arg type="b" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret"><arg type="o" direction="in"/><arg type="(oayays)" direction="out"/></method>
    <method name="Delete"><arg type="o" direction="out"/></method>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Locked" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
INTERFACES = {i.name.rsplit(".", 1)[1]: i for i in NODE.interfaces}

bus = None
collection_locked = False
items = {}  # path -> {"attributes", "secret" (bytes), "locked"}
registrations = {}  # path -> registration id
prompts = {}  # path -> objects it unlocks
shown = []  # prompts shown and not answered
vanish_on = set()
serial = 0


def say(line):
    print(line, flush=True)


def new_path(kind):
    global serial
    serial += 1
    return "%s/%s/%d" % (ROOT if kind != "item" else COLLECTION, kind, serial)


def register(path, interface):
    registrations[path] = bus.register_object(path, INTERFACES[interface], on_call, on_property, None)


def unregister(path):
    if path in registrations:
        bus.unregister_object(registrations.pop(path))


def add_item(attributes, secret, locked):
    path = new_path("item")
    items[path] = {"attributes": dict(attributes), "secret": secret, "locked": locked}
    register(path, "Item")
    return path


def is_locked(path):
    if path == COLLECTION:
        return collection_locked
    return path in items and items[path]["locked"]


def answer_prompts(paths, dismissed):
    global collection_locked
    for path in paths:
        if path in shown:
            shown.remove(path)
        objects = prompts.pop(path, [])
        if not dismissed:
            for o in objects:
                if o == COLLECTION:
                    collection_locked = False
                elif o in items:
                    items[o]["locked"] = False
        if path in windows:
            windows.pop(path).destroy()
        say(("dismissed " if dismissed else "completed ") + path)
        bus.emit_signal(None, path, "org.freedesktop.Secret.Prompt", "Completed",
                        GLib.Variant("(bv)", (dismissed, GLib.Variant("ao", [] if dismissed else objects))))


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global collection_locked
    say("%s %s" % (method, path))
    if method in vanish_on:
        os._exit(0)
    args = parameters.unpack()
    if method == "OpenSession":
        session = new_path("session")
        register(session, "Session")
        return invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))
    if method == "SearchItems":
        wanted = args[0]
        found = [p for p, i in items.items() if all(i["attributes"].get(k) == v for k, v in wanted.items())]
        return invocation.return_value(GLib.Variant("(aoao)", ([p for p in found if not is_locked(p)],
                                                               [p for p in found if is_locked(p)])))
    if method == "Unlock":
        locked = [o for o in args[0] if is_locked(o)]
        if not locked:
            return invocation.return_value(GLib.Variant("(aoo)", (args[0], "/")))
        prompt = new_path("prompt")
        prompts[prompt] = locked
        register(prompt, "Prompt")
        return invocation.return_value(GLib.Variant("(aoo)", ([o for o in args[0] if o not in locked], prompt)))
    if method == "ReadAlias":
        return invocation.return_value(GLib.Variant("(o)", (COLLECTION if args[0] == "default" else "/",)))
    if method == "CreateItem":
        if collection_locked:
            return invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")
        attributes = args[0].get("org.freedesktop.Secret.Item.Attributes", {})
        item = add_item(attributes, bytes(args[1][2]), False)
        return invocation.return_value(GLib.Variant("(oo)", (item, "/")))
    if method == "GetSecret":
        if is_locked(path):
            return invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")
        secret = (args[0], b"", items[path]["secret"], "text/plain")
        return invocation.return_value(GLib.Variant("((oayays))", (secret,)))
    if method == "Delete":
        if is_locked(path):
            return invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")
        items.pop(path, None)
        unregister(path)
        return invocation.return_value(GLib.Variant("(o)", ("/",)))
    if method == "Prompt":
        shown.append(path)
        invocation.return_value(None)
        if prompt_windows:
            show_prompt_window(path)
        return None
    if method == "Dismiss":
        invocation.return_value(None)
        return answer_prompts([path], True)
    if method == "Close":
        unregister(path)
        return invocation.return_value(None)
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def show_prompt_window(path):
    window = Gtk.Window(title="Unlock the keyring")
    window.set_default_size(360, 140)
    window.move(560, 300)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
    box.set_border_width(12)
    box.add(Gtk.Label(label="Enter the password to unlock the keyring"))
    field = Gtk.Entry()
    field.set_visibility(False)
    box.add(field)
    buttons = Gtk.Box(spacing=8)
    cancel = Gtk.Button(label="Cancel")
    unlock = Gtk.Button(label="Unlock")
    buttons.add(cancel)
    buttons.add(unlock)
    box.add(buttons)
    window.add(box)
    cancel.connect("clicked", lambda b: answer_prompts([path], True))
    unlock.connect("clicked", lambda b: answer_prompts([path], False))
    field.connect("activate", lambda f: answer_prompts([path], False))
    window.connect("delete-event", lambda w, e: answer_prompts([path], True) or True)

    def focused(w, event):
        if path in windows and not getattr(w, "told", False):
            w.told = True
            say("window " + path)
        return False

    window.connect("focus-in-event", focused)
    windows[path] = window
    window.show_all()
    window.present()


def on_property(connection, sender, path, interface, name):
    if name == "Locked":
        return GLib.Variant("b", is_locked(path))
    if name == "Attributes":
        return GLib.Variant("a{ss}", items[path]["attributes"])
    return None


pending = b""


def on_input(channel, condition):
    # Read as it comes: several commands may arrive at once.
    global pending
    chunk = os.read(sys.stdin.fileno(), 65536)
    if not chunk:
        loop.quit()
        return False
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        run_command(line.decode())
    return True


def run_command(line):
    global collection_locked
    command, _, rest = line.strip().partition(" ")
    if command == "item":
        item = json.loads(rest)
        add_item(item["attributes"], item["secret"].encode(), item.get("locked", False))
    elif command == "lock-collection":
        collection_locked = True
    elif command == "complete":
        answer_prompts(list(shown), False)
    elif command == "dismiss":
        answer_prompts(list(shown), True)
    elif command == "vanish-on":
        vanish_on.add(rest)
    elif command == "say":
        say(rest)


def on_bus(connection, name):
    global bus
    bus = connection
    register(ROOT, "Service")
    register(COLLECTION, "Collection")
    # The bus gone, so is this keyring.
    connection.connect("closed", lambda *args: loop.quit())


def on_lost(connection, name):
    print("cannot own " + NAME, file=sys.stderr, flush=True)
    loop.quit()


loop = GLib.MainLoop()
if len(sys.argv) > 2 and sys.argv[1] == "--activated":
    with open(sys.argv[2], "w") as marker:
        marker.write("activated\n")
else:
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, lambda c, n: say("ready"), on_lost)
loop.run()
