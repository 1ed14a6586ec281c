"""The desktop accessibility interface of the test's own: a private D-Bus
session bus and the AT-SPI bus started on it, and a reader that walks a
program's accessible tree the way a screen reader does.

    with AccessibilityBus() as bus:
        subprocess.Popen(cmd, env={**os.environ, **bus.env})
        app = bus.wait_for_application("RadioJutrozorPro")
        labels = bus.labels(app)

Both daemons listen on Unix sockets in a temporary folder, never on a network
address, and are stopped by process id. pyatspi is imported only once the
session bus is up: libatspi finds the AT-SPI bus through
DBUS_SESSION_BUS_ADDRESS when it first connects, and keeps that connection for
the rest of the process, so one process uses one AccessibilityBus.
"""

import os
import shutil
import subprocess
import tempfile
import time

from .processes import stop_process
from .session_bus import SessionBus

BUS_LAUNCHER_PATHS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")

_START_TIMEOUT_S = 15.0


def _bus_launcher():
    for path in BUS_LAUNCHER_PATHS:
        if os.access(path, os.X_OK):
            return path
    raise RuntimeError("no at-spi-bus-launcher in %s (package at-spi2-core)" % (BUS_LAUNCHER_PATHS,))


class AccessibleLabel:
    """One label as a screen reader sees it: its text and where it sits in
    its window."""

    def __init__(self, text, x, y, width, height):
        self.text = text
        self.x, self.y, self.width, self.height = x, y, width, height

    def __repr__(self):
        return "AccessibleLabel(%r at %d,%d %dx%d)" % (self.text, self.x, self.y, self.width, self.height)


class AccessibilityBus:
    def __init__(self):
        self._dir = None
        self._session = None
        self._launcher = None
        self._log = None
        self.address = None
        self._atspi = None

    # -- daemons ------------------------------------------------------------
    def start(self):
        try:
            self._dir = tempfile.mkdtemp(prefix="rj-atspi-")
            self._log = open(os.path.join(self._dir, "daemons.log"), "w+")
            self._start_session_bus()
            self._start_bus_launcher()
        except BaseException:
            log = self._read_log()
            self.stop()
            raise RuntimeError("the accessibility bus did not start; daemons' log:\n" + log)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        import pyatspi  # noqa: E402 -- only now is there a bus to find
        self._atspi = pyatspi
        return self

    def _start_session_bus(self):
        self._session = SessionBus(self._dir, self._log).start()
        self.address = self._session.address

    def _start_bus_launcher(self):
        # No DISPLAY: the launcher would publish its bus on that X server's
        # root window, and each test's display is its own. Clients find the
        # AT-SPI bus through the session bus instead. The in-memory settings
        # backend keeps it from starting a dconf service on our bus.
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(DBUS_SESSION_BUS_ADDRESS=self.address, GSETTINGS_BACKEND="memory",
                   XDG_RUNTIME_DIR=self._dir, HOME=self._dir)
        self._launcher = subprocess.Popen(
            [_bus_launcher(), "--launch-immediately", "--a11y=1"],
            env=env, stdout=self._log, stderr=self._log, start_new_session=True)
        deadline = time.monotonic() + _START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self._launcher.poll() is not None:
                raise RuntimeError("at-spi-bus-launcher exited with %s" % self._launcher.returncode)
            if self._atspi_bus_address():
                return
            time.sleep(0.05)
        raise TimeoutError("the AT-SPI bus did not answer within %.0f s" % _START_TIMEOUT_S)

    def _atspi_bus_address(self):
        reply = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=5)
        return reply.stdout.decode().strip() if reply.returncode == 0 else ""

    @property
    def env(self):
        """What a Qt program needs to publish its widgets on this bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def _read_log(self):
        if not self._log:
            return ""
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def stop(self):
        # The launcher takes its own bus daemon (and the registry started on
        # that bus) down with it.
        stop_process(self._launcher)
        self._launcher = None
        if self._session:
            self._session.stop()
            self._session = None
        if self._log:
            self._log.close()
            self._log = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- reading ------------------------------------------------------------
    def applications(self):
        desktop = self._atspi.Registry.getDesktop(0)
        return [app for app in desktop if app is not None]

    def wait_for_window(self, application, title, pid=None, timeout=10.0):
        """The accessible top-level window of that title, published by the
        application of that name (and process id, when given)."""
        deadline = time.monotonic() + timeout
        seen = []
        while time.monotonic() < deadline:
            seen = []
            for app in self.applications():
                try:
                    app.clearCache()
                    seen.append((app.name, [w.name for w in app]))
                    if app.name != application or (pid is not None and app.get_process_id() != pid):
                        continue
                    for window in app:
                        if window is not None and window.name == title:
                            return window
                except Exception:
                    continue  # an application going away mid-walk
            time.sleep(0.05)
        raise AssertionError("no accessible window %r of %r within %.0f s (have: %r)"
                             % (title, application, timeout, seen))

    def labels(self, window):
        """Every label in the window with its accessible name (what a screen
        reader speaks for it) and its rectangle relative to the window, read
        afresh each time, nothing from libatspi's cache."""
        return [AccessibleLabel(node.name, x, y, width, height)
                for node, (x, y, width, height) in self._descendants(window, self._atspi.ROLE_LABEL)]

    def _descendants(self, window, role):
        """[(node, (x, y, width, height) relative to the window)] of every
        descendant of that role, read afresh."""
        window.clearCache()
        origin = self._extents(window)
        out = []
        self._collect(window, role, origin, out, depth=0)
        return out

    def _collect(self, node, role, origin, out, depth):
        if depth > 12:
            return
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            child.clearCache()
            if child.getRole() == role:
                x, y, width, height = self._extents(child)
                out.append((child, (x - origin[0], y - origin[1], width, height)))
            self._collect(child, role, origin, out, depth + 1)

    def _extents(self, node):
        # Screen coordinates for the window and its labels alike: Qt answers
        # window-relative requests with screen positions too.
        box = node.get_extents(self._atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    # -- buttons ------------------------------------------------------------
    def buttons(self, window):
        """[(accessible name, node, (x, y) relative to the window)] of every
        push button in the window, read afresh."""
        return [(node.name, node, (x, y))
                for node, (x, y, _, _) in self._descendants(window, self._atspi.ROLE_PUSH_BUTTON)]

    def action_names(self, node):
        action = node.queryAction()
        return [action.getName(i) for i in range(action.nActions)]

    def press(self, node):
        """Runs the node's press action, as a screen reader's "activate" does."""
        action = node.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        if "press" not in names:
            raise AssertionError("%r has no press action (actions: %r)" % (node.name, names))
        return action.doAction(names.index("press"))
