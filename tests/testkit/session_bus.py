"""A D-Bus session bus of the test's own, listening on a Unix socket in a
folder the caller owns and stopped by process id.

    bus = SessionBus(folder, log_file).start()
    env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
    ...
    bus.stop()
"""

import os
import select
import shutil
import subprocess
import time

from .processes import stop_process

DBUS_DAEMON = shutil.which("dbus-daemon") or "/usr/bin/dbus-daemon"
SESSION_CONFIG = "/usr/share/dbus-1/session.conf"

_START_TIMEOUT_S = 15.0


class SessionBus:
    def __init__(self, folder, log):
        self._folder = folder
        self._log = log
        self._process = None
        self.address = None

    def start(self):
        read_fd, write_fd = os.pipe()
        try:
            self._process = subprocess.Popen(
                [DBUS_DAEMON, "--config-file=" + SESSION_CONFIG, "--nofork", "--nopidfile",
                 "--address=unix:path=" + os.path.join(self._folder, "session-bus"),
                 "--print-address=%d" % write_fd],
                pass_fds=(write_fd,), stdout=self._log, stderr=self._log, start_new_session=True)
        finally:
            os.close(write_fd)
        try:
            with os.fdopen(read_fd, "rb") as pipe:
                self.address = self._read_line(pipe).decode().strip()
        except BaseException:
            self.stop()
            raise
        return self

    def _read_line(self, pipe):
        # The daemon writes its address once it listens, and the pipe ends
        # if it exits first.
        deadline = time.monotonic() + _START_TIMEOUT_S
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                raise TimeoutError("dbus-daemon did not print its address within %.0f s" % _START_TIMEOUT_S)
            chunk = os.read(pipe.fileno(), 1)
            if not chunk:
                raise RuntimeError("dbus-daemon exited before printing its address")
            line += chunk
        return line

    def stop(self):
        stop_process(self._process)
        self._process = None
