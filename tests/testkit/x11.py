"""Looking at and driving windows on a test display from outside the program,
the way a window manager and a user would: X11 properties, XTEST input
(xdotool) and screen pixels."""

import subprocess
import time

from Xlib import X, Xatom, display as xdisplay, protocol


class Screen:
    def __init__(self, display_name):
        self.name = display_name
        self.dpy = xdisplay.Display(display_name)
        self.root = self.dpy.screen().root
        self._wm_protocols = self.dpy.intern_atom("WM_PROTOCOLS")
        self._wm_delete = self.dpy.intern_atom("WM_DELETE_WINDOW")
        self._net_wm_name = self.dpy.intern_atom("_NET_WM_NAME")
        self._utf8 = self.dpy.intern_atom("UTF8_STRING")

    def close(self):
        self.dpy.close()

    # -- windows ------------------------------------------------------------
    def _title(self, window):
        try:
            prop = window.get_full_property(self._net_wm_name, self._utf8)
            if prop and prop.value:
                value = prop.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = window.get_wm_name()
            return name if isinstance(name, str) else (name or b"").decode("latin-1")
        except Exception:
            return None

    def _mapped_top_levels(self):
        out = []
        for child in self.root.query_tree().children:
            try:
                if child.get_attributes().map_state == X.IsViewable:
                    out.append(child)
            except Exception:
                pass
        return out

    def windows(self):
        """{title: window} of the mapped top-level windows."""
        return {self._title(w): w for w in self._mapped_top_levels()}

    def wait_for_window(self, title, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            window = self.windows().get(title)
            if window is not None:
                return window
            time.sleep(0.05)
        raise AssertionError("no mapped window titled %r within %.0f s (have: %r)"
                             % (title, timeout, list(self.windows())))

    def wait_until_gone(self, title, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if title not in self.windows():
                return
            time.sleep(0.05)
        raise AssertionError("window %r still mapped after %.0f s" % (title, timeout))

    def geometry(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        g = window.get_geometry()
        pos = window.translate_coords(self.root, 0, 0)
        return (-pos.x, -pos.y, g.width, g.height)

    def size_hints(self, window):
        hints = window.get_wm_normal_hints()
        return (hints.min_width, hints.min_height, hints.max_width, hints.max_height)

    def request_close(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        event = protocol.event.ClientMessage(
            window=window, client_type=self._wm_protocols,
            data=(32, [self._wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.dpy.flush()

    # -- pixels -------------------------------------------------------------
    def grab(self, x, y, width, height):
        """The screen's pixels as rows of (r, g, b)."""
        image = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        rows = []
        for row in range(height):
            line = []
            base = row * width * 4
            for col in range(width):
                b, g, r = data[base + col * 4: base + col * 4 + 3]
                line.append((r, g, b))
            rows.append(line)
        return rows

    def pixel(self, x, y):
        return self.grab(x, y, 1, 1)[0][0]

    # -- input --------------------------------------------------------------
    def _xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env={"DISPLAY": self.name}, check=True, timeout=10)

    def move(self, x, y):
        self._xdotool("mousemove", x, y)

    def click(self, x, y, repeat=1):
        self._xdotool("mousemove", x, y, "click", "--repeat", repeat, "--delay", 80, 1)

    def key(self, name):
        self._xdotool("key", name)
