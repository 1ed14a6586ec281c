"""Where the windows appear on a desktop with a window manager: the real
executable on a display of the test's own with openbox managing it, the
frames measured the way a user sees them. (Without a window manager there is
no frame; test_player.py checks the client area is centred then.)"""

import os
import subprocess
import time
import unittest

from testkit.audio import PulseServer
from testkit.display import Xvfb
from testkit.player_run import EXECUTABLE, INFO, MAIN_TITLE
from testkit.processes import stop_process
from testkit.window_manager import WindowManager
from testkit.x11 import Screen

INFO_TITLE = "Radio Jutrozor - Info"
CLIENT_SIZE = (800, 582)

# WM_NORMAL_HINTS flags by which a program asks for its own position.
US_POSITION, P_POSITION = 1, 4


class ManagedRun:
    """Xvfb with openbox on it, a sound server, then the player (no station:
    placement does not depend on it)."""

    def __enter__(self):
        self.xvfb = self.wm = self.pulse = self.screen = self.proc = None
        try:
            self.xvfb = Xvfb().start()
            self.wm = WindowManager(self.xvfb.display).start()
            self.screen = Screen(self.xvfb.display)
            self.pulse = PulseServer().start()
            env = dict(os.environ, **self.xvfb.env)
            env.update(self.pulse.env)
            self.proc = subprocess.Popen([EXECUTABLE], env=env)
            self.main = self.wm.client(MAIN_TITLE)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        stop_process(self.proc)
        for peer in (self.pulse, self.wm):
            if peer:
                peer.stop()
        if self.screen:
            self.screen.close()
        if self.xvfb:
            self.xvfb.stop()

    def wait_frame_settled(self, client, timeout=3.0):
        """The frame once it has stayed put for half a second."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            frame = self.wm.frame_of(client)
            if frame != last:
                last, since = frame, time.monotonic()
            elif time.monotonic() - since >= 0.5:
                return frame
            time.sleep(0.05)
        raise AssertionError("the frame kept moving for %.0f s; last %r" % (timeout, last))


class PlacementUnderAWindowManager(unittest.TestCase):
    def test_main_window_is_centred_frame_and_all(self):
        with ManagedRun() as run:
            x, y, width, height = run.wait_frame_settled(run.main)
            left, right, top, bottom = run.wm.frame_extents(run.main)
            screen_w, screen_h = run.wm.screen_size()

            self.assertEqual(run.wm.client_area(run.main)[2:], CLIENT_SIZE)
            self.assertGreater(top, bottom, "openbox drew no title bar; the case would not tell frame from client")
            self.assertLessEqual(abs(x - (screen_w - width) / 2), 2,
                                 "frame %r not centred across a %dx%d screen" % ((x, y, width, height), screen_w, screen_h))
            self.assertLessEqual(abs(y - (screen_h - height) / 2), 2,
                                 "frame %r not centred down a %dx%d screen" % ((x, y, width, height), screen_w, screen_h))

    def test_info_window_is_placed_by_the_window_manager(self):
        with ManagedRun() as run:
            run.wait_frame_settled(run.main)
            cx, cy, _, _ = run.wm.client_area(run.main)
            run.screen.click(cx + INFO[0], cy + INFO[1])
            info = run.wm.client(INFO_TITLE, timeout=5.0)
            hints = info.get_wm_normal_hints()
            self.assertEqual(hints.flags & (US_POSITION | P_POSITION), 0,
                             "the info window asks for a position of its own (WM_NORMAL_HINTS flags %#x)" % hints.flags)
            # Framed like any window, so the window manager did take it on.
            self.assertGreater(run.wm.frame_extents(info)[2], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
