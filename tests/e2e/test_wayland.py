"""The real executable as a native Wayland client, as it runs in a GNOME
session where Qt's Wayland platform is installed: under a headless weston of
the test's own, without any X server. The window is seen through the
accessibility interface (nothing of the X side exists), the stream on the
recording, and the media controls over the test's own session bus."""

import time
import unittest

from testkit.atspi import AccessibilityBus
from testkit.player_run import SILENT, STREAM_HZ, STREAM_ON
from test_mpris import BUS_NAME, PLAYER, ROOT, MediaControlsRun
import test_mpris
import test_accessibility


def setUpModule():
    test_mpris.bus = test_accessibility.bus = AccessibilityBus().start()


def tearDownModule():
    if test_mpris.bus:
        test_mpris.bus.stop()


class UnderWayland(unittest.TestCase):
    def test_window_stream_raise_and_quit(self):
        with MediaControlsRun(wayland=True) as run:
            self.assertIsNone(run.screen, "the run has an X server")
            # The window exists with its panel: a Wayland window is created
            # only once the platform plugin is up, and a missing plugin ends
            # the program before any accessible window appears.
            run.wait_panel(lambda panel: panel["Label1"] == "Playing", 8, "the panel did not read Playing")
            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Playing", 2, "PlaybackStatus did not read Playing")
            playing_at = run.now()
            time.sleep(3.0)

            # Raise is the compositor's to grant on Wayland; the call is
            # answered, and nothing of the playing changes.
            run.call(ROOT, "Raise")
            time.sleep(1.0)
            self.assertIsNone(run.proc.poll(), "the program ended after Raise")

            run.call(ROOT, "Quit")
            quit_at = run.now()
            self.assertTrue(run.wait_exit(1.0), "Quit did not end the program within a second")
            self.assertEqual(run.proc.returncode, 0)
            self.assertFalse(run.dbus.name_has_owner(BUS_NAME), "the bus name outlived the program")
            time.sleep(0.8)
            sound = run.stop_recording()
            written = run.written()

        self.assertGreater(sound.stream(playing_at + 0.5, quit_at), STREAM_ON,
                           "the %.0f Hz stream was not heard under Wayland" % STREAM_HZ)
        self.assertLess(sound.rms(quit_at + 0.3, sound.duration), SILENT, "sound after Quit")
        # As quiet as on X11: nothing of the platform's either.
        self.assertEqual(written, [], "the program wrote under Wayland")


if __name__ == "__main__":
    unittest.main(verbosity=2)
