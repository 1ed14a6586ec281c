"""A window manager of the test's own on the test's display: openbox with the
system's default configuration, stopped by process id, and the frames it
draws read the way a user sees them.

    with WindowManager(display) as wm:
        ...                       # programs started now are managed
        frame = wm.frame_of(client_window)   # (x, y, width, height)
"""

import os
import shutil
import subprocess
import tempfile
import time

from Xlib import X, Xatom, display as xdisplay

from .processes import stop_process

_START_TIMEOUT_S = 10.0


class WindowManager:
    def __init__(self, display_name):
        self.display_name = display_name
        self.proc = None
        self._dir = None
        self._log = None
        self.dpy = None

    def start(self):
        # A home and configuration folder of its own, so that no user's
        # openbox settings (or session) change what the test measures.
        self._dir = tempfile.mkdtemp(prefix="rj-wm-")
        self._log = open(os.path.join(self._dir, "openbox.log"), "w+")
        env = {key: value for key, value in os.environ.items() if not key.startswith("DBUS_")}
        env.update(DISPLAY=self.display_name, HOME=self._dir, XDG_CONFIG_HOME=self._dir,
                   XDG_CACHE_HOME=self._dir)
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=self._log,
                                     stderr=self._log, start_new_session=True)
        self.dpy = xdisplay.Display(self.display_name)
        try:
            self._wait_until_managing()
        except BaseException:
            self.stop()
            raise
        return self

    def _wait_until_managing(self):
        # An EWMH window manager announces itself on the root window once it
        # manages the screen.
        check = self.dpy.intern_atom("_NET_SUPPORTING_WM_CHECK")
        root = self.dpy.screen().root
        deadline = time.monotonic() + _START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("openbox exited with %s: %s" % (self.proc.returncode, self._read_log()))
            if root.get_full_property(check, Xatom.WINDOW):
                return
            time.sleep(0.05)
        raise TimeoutError("openbox did not manage the screen within %.0f s: %s"
                           % (_START_TIMEOUT_S, self._read_log()))

    def _read_log(self):
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def stop(self):
        stop_process(self.proc)
        self.proc = None
        if self.dpy:
            self.dpy.close()
            self.dpy = None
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
    def client(self, title, timeout=15.0):
        """The mapped client window of that title, wherever the window manager
        has put it in the window tree."""
        name = self.dpy.intern_atom("_NET_WM_NAME")
        utf8 = self.dpy.intern_atom("UTF8_STRING")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self._find(self.dpy.screen().root, title, name, utf8)
            if found is not None:
                return found
            time.sleep(0.05)
        raise AssertionError("no mapped client window titled %r within %.0f s" % (title, timeout))

    def _find(self, window, title, name, utf8):
        for child in window.query_tree().children:
            try:
                prop = child.get_full_property(name, utf8)
                mapped = child.get_attributes().map_state == X.IsViewable
            except Exception:
                continue  # a window going away mid-walk
            if mapped and prop and prop.value in (title.encode(), title):
                return child
            found = self._find(child, title, name, utf8)
            if found is not None:
                return found
        return None

    def frame_extents(self, client, timeout=5.0):
        """(left, right, top, bottom) of the frame the window manager has
        drawn round the client (_NET_FRAME_EXTENTS)."""
        atom = self.dpy.intern_atom("_NET_FRAME_EXTENTS")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            prop = client.get_full_property(atom, Xatom.CARDINAL)
            if prop and len(prop.value) == 4:
                return tuple(int(v) for v in prop.value)
            time.sleep(0.05)
        raise AssertionError("the window manager set no _NET_FRAME_EXTENTS within %.0f s" % timeout)

    def client_area(self, client):
        """(x, y, width, height) of the client area on the screen."""
        g = client.get_geometry()
        pos = client.translate_coords(self.dpy.screen().root, 0, 0)
        return (-pos.x, -pos.y, g.width, g.height)

    def frame_of(self, client):
        """(x, y, width, height) of the window's outer rectangle as a user
        sees it: the client area with the frame round it."""
        left, right, top, bottom = self.frame_extents(client)
        x, y, width, height = self.client_area(client)
        return (x - left, y - top, width + left + right, height + top + bottom)

    def screen_size(self):
        screen = self.dpy.screen()
        return screen.width_in_pixels, screen.height_in_pixels
