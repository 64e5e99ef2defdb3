"""Tells a window that stops answering from a starved accessibility bus, for the window tests.

While a program runs, a thread asks it every second for its accessible root's name (answered on
the program's GUI thread) and asks the accessibility bus daemon for its id (answered by the bus
alone). An answer of the program that takes longer than `STALL_AFTER` seconds while the bus
answers at once points at the program's GUI thread; both slow point at a starved machine. For
each stall one report goes to standard error: the latencies, the GUI thread's scheduler state,
its kernel wait channel and CPU time, and (where eu-stack is installed) the stacks of all the
program's threads taken while the stall lasts.

    watch = StallWatch(pid)   # started; watch.stop() ends it
"""
import os
import shutil
import subprocess
import sys
import threading
import time

from gi.repository import Gio, GLib

STALL_AFTER = 5.0
PATH = "/org/a11y/atspi/accessible/root"


def _bus_address():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


def thread_state(pid):
    """The GUI (main) thread's state letter, kernel wait channel and CPU time in clock ticks."""
    try:
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/task/%d/wchan" % (pid, pid)) as f:
            wchan = f.read().strip() or "-"
        return "%s wchan=%s cpu=%d" % (fields[0], wchan, int(fields[11]) + int(fields[12]))
    except (OSError, IndexError, ValueError):
        return "gone"


class StallWatch:
    def __init__(self, pid, label="program"):
        self.pid = pid
        self.label = label
        self.stalls = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="stall-watch", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(5)

    def _say(self, text):
        print("stall-watch %s [%s] %s" % (self.label, time.strftime("%H:%M:%S"), text), file=sys.stderr, flush=True)

    def _connect(self):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        return Gio.DBusConnection.new_for_address_sync(_bus_address(), flags, None, None)

    def _program_name(self, bus):
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                              None, None, Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
                                    Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
            except GLib.Error:
                continue
            if pid == self.pid:
                return name
        return None

    def _ask(self, bus, dest, path, interface, method, args, done):
        start = time.monotonic()

        def finished(connection, result):
            try:
                connection.call_finish(result)
            except GLib.Error:
                pass
            done.append(time.monotonic() - start)
        bus.call(dest, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 120000, None, finished)

    def _run(self):
        try:
            bus = self._connect()
        except GLib.Error as error:
            self._say("no accessibility bus: %s" % error.message)
            return
        context = GLib.MainContext.new()
        context.push_thread_default()
        name = None
        while not self._stop.is_set() and name is None:
            try:
                name = self._program_name(bus)
            except GLib.Error:
                pass
            if name is None:
                self._stop.wait(1.0)
        while not self._stop.is_set():
            program, daemon = [], []
            asked = time.monotonic()
            self._ask(bus, name, PATH, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), program)
            self._ask(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None,
                      daemon)
            reported = False
            while not program and not self._stop.is_set():
                context.iteration(False)
                waited = time.monotonic() - asked
                if waited > STALL_AFTER and not reported:
                    reported = True
                    self.stalls += 1
                    self._say("%s has not answered for %.1f s; bus daemon %s; GUI thread %s; load %s" % (
                        self.label, waited, "answered in %.2f s" % daemon[0] if daemon else "has not answered",
                        thread_state(self.pid), os.getloadavg()[0]))
                    self._stacks()
                time.sleep(0.02)
            if reported and program:
                self._say("%s answered after %.1f s; GUI thread %s" % (self.label, program[0],
                                                                        thread_state(self.pid)))
            self._stop.wait(1.0)
        context.pop_thread_default()

    def _stacks(self):
        if not shutil.which("eu-stack"):
            return
        try:
            out = subprocess.run(["eu-stack", "-p", str(self.pid)], capture_output=True, text=True, timeout=60)
            text = out.stdout or out.stderr
        except subprocess.TimeoutExpired:
            text = "eu-stack took longer than 60 s"
        # The GUI thread first (its id is the process id) and whole, then the others cut short.
        threads = [t if t.startswith("TID ") else "TID " + t for t in text.split("\nTID ") if t.strip()]
        gui = [t for t in threads if t.startswith("TID %d:" % self.pid)]
        for block in gui:
            self._say("stack of the GUI thread: " + "\n".join(block.splitlines()[:80]))
        for block in threads:
            if block not in gui and block.startswith("TID "):
                self._say("stack: " + "\n".join(block.splitlines()[:12]))
