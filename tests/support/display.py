"""An X server of the test's own: Xvfb on a free display, stopped by pid."""

import os
import subprocess
import tempfile
import time

from processes import stop_process


class Xvfb:
    def __init__(self, width=1280, height=1024, depth=24):
        self.size = (width, height)
        self.depth = depth
        self.proc = None
        self.display = None

    def start(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x{self.depth}", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("Xvfb did not report its display within 15 s")
                chunk = pipe.read(1)
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb exited before reporting its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    @property
    def env(self):
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"}

    def stop(self):
        stop_process(self.proc)
        self.proc = None

    def screenshot(self, path, window="root"):
        """Writes a PNG of the whole screen (or one X window id)."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        env = dict(os.environ, **self.env)
        subprocess.run(["import", "-window", str(window), path], env=env, check=True,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
