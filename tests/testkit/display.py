"""Displays of the test's own, stopped by pid: an X server (Xvfb on a free
display) and a Wayland compositor (headless weston)."""

import os
import shutil
import subprocess
import tempfile
import time

from .processes import stop_process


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


class Weston:
    """A Wayland compositor of the test's own: weston's headless backend on a
    private runtime folder, so that nothing else's socket or settings count,
    stopped by pid."""

    SOCKET = "wayland-rj"

    def __init__(self, width=1280, height=1024):
        self.size = (width, height)
        self.proc = None
        self.runtime_dir = None
        self._log = None

    def start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="rj-weston-")
        os.chmod(self.runtime_dir, 0o700)
        self._log = open(os.path.join(self.runtime_dir, "weston.log"), "w+")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
             "--socket=" + self.SOCKET, "--width=%d" % self.size[0], "--height=%d" % self.size[1]],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        socket = os.path.join(self.runtime_dir, self.SOCKET)
        deadline = time.monotonic() + 15
        while not os.path.exists(socket):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                log = self.log()
                self.stop()
                raise RuntimeError("weston did not open its socket; its log:\n" + log)
            time.sleep(0.02)
        return self

    @property
    def env(self):
        # The socket by its full path: the program's XDG_RUNTIME_DIR is the
        # sound server's business.
        return {"WAYLAND_DISPLAY": os.path.join(self.runtime_dir, self.SOCKET), "QT_QPA_PLATFORM": "wayland"}

    def log(self):
        if not self._log:
            return ""
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def stop(self):
        stop_process(self.proc)
        self.proc = None
        if self._log:
            self._log.close()
            self._log = None
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
