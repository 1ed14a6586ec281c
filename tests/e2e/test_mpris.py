"""The desktop's media controls: the real executable seen from the session
bus the way a sound menu or playerctl sees it (MPRIS 2), on a D-Bus session
of the test's own. What it reports is checked against what the listener sees
and hears: the title and the Sound label against the status panel (read over
the accessibility interface), Play and Pause against the recording."""

import os
import tempfile
import time
import unittest

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

from testkit.atspi import AccessibilityBus
from testkit.player_run import INFO, MAIN_TITLE, SILENT, STREAM_ON, PlayerRun
from test_accessibility import AccessiblePlayerRun
import test_accessibility  # its runs read the panel through the module's bus
from test_player import wait_for

BUS_NAME = "org.mpris.MediaPlayer2.RadioJutrozorPro"
OBJECT = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPERTIES = "org.freedesktop.DBus.Properties"
DESKTOP_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "desktop")

TITLES = ["Kamenolug Band - Jutarnja pjesma", "Đurđa Šćekić - Čežnja u žutom", "Mara & Jure"]

bus = None


def setUpModule():
    # One session bus for the program, its accessibility and the test's own
    # connection to it.
    global bus
    bus = test_accessibility.bus = AccessibilityBus().start()


def tearDownModule():
    if bus:
        bus.stop()


def desktop_file_id():
    names = [n for n in os.listdir(DESKTOP_DIR) if n.endswith(".desktop")]
    assert len(names) == 1, names
    return names[0][:-len(".desktop")]


class MediaControlsRun(AccessiblePlayerRun):
    """The player, and a connection to its session bus that records every
    change the player announces on its MPRIS object."""

    def __enter__(self):
        super().__enter__()
        try:
            self.dbus = dbus.bus.BusConnection(bus.address, mainloop=DBusGMainLoop())
            self.announced = []   # (run time, {property: value})
            self.dbus.add_signal_receiver(self._changed, signal_name="PropertiesChanged",
                                          dbus_interface=PROPERTIES, path=OBJECT)
            self.wait(lambda: self.dbus.name_has_owner(BUS_NAME), 5, "%s was not on the bus" % BUS_NAME)
            self.mpris = self.dbus.get_object(BUS_NAME, OBJECT)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _changed(self, interface, changed, invalidated):
        if interface == PLAYER:
            self.announced.append((self.now(), dict(changed)))

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait(self, predicate, timeout, what):
        # Signals arrive only while the bus connection is pumped.
        return wait_for(lambda: (self.pump(), predicate())[1], timeout, what)

    def get(self, interface, name):
        return self.mpris.Get(interface, name, dbus_interface=PROPERTIES, timeout=5)

    def call(self, interface, method):
        return self.mpris.get_dbus_method(method, interface)(timeout=5)

    def announced_titles(self):
        return [(t, str(c["Metadata"].get("xesam:title", ""))) for t, c in self.announced if "Metadata" in c]


class MediaControls(unittest.TestCase):
    def test_identity_capabilities_and_a_title_that_follows_the_station(self):
        with MediaControlsRun(titles=TITLES) as run:
            for interface, name, expected in (
                    (ROOT, "Identity", "Radio Jutrozor"),
                    (ROOT, "DesktopEntry", desktop_file_id()),
                    (ROOT, "CanQuit", True),
                    (ROOT, "CanRaise", True),
                    (ROOT, "HasTrackList", False),
                    (PLAYER, "CanPlay", True),
                    (PLAYER, "CanControl", True),
                    (PLAYER, "CanPause", True),
                    (PLAYER, "CanSeek", False),
                    (PLAYER, "CanGoNext", False),
                    (PLAYER, "CanGoPrevious", False)):
                with self.subTest(property=name):
                    self.assertEqual(run.get(interface, name), expected)

            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Playing", 8, "PlaybackStatus did not read Playing")
            metadata = run.get(PLAYER, "Metadata")
            self.assertIn(str(metadata["xesam:title"]), TITLES)
            self.assertEqual(str(metadata["xesam:album"]), "Radio Jutrozor")
            self.assertIsInstance(metadata["mpris:trackid"], dbus.ObjectPath)

            # Two title changes as the listener sees them on the panel: each
            # is announced on the bus within a second.
            seen = []   # (run time, title) when Label4 first read it
            deadline = time.monotonic() + 12
            while len(seen) < 3 and time.monotonic() < deadline:
                run.pump()
                label = run.panel()["Label4"]
                if label in TITLES and (not seen or seen[-1][1] != label):
                    seen.append((run.now(), label))
                time.sleep(0.05)
            self.assertEqual(len(seen), 3, "the panel did not show two title changes within 12 s: %r" % seen)
            run.wait(lambda: any(title == seen[-1][1] for _, title in run.announced_titles()), 1.5,
                     "the last title was not announced")
            for shown_at, title in seen[1:]:
                with self.subTest(title=title):
                    at = [t for t, announced in run.announced_titles() if announced == title and t >= seen[0][0]]
                    self.assertTrue(at, "%r never announced; announced: %r" % (title, run.announced_titles()))
                    self.assertLessEqual(abs(at[0] - shown_at), 1.0,
                                         "%r announced at %.2f s, shown at %.2f s" % (title, at[0], shown_at))

    def test_pause_and_play_are_the_sound_button(self):
        # (command, the Sound label and PlaybackStatus after it); a second
        # Pause leaves the pause as it is, where the Sound button would
        # toggle.
        steps = (("PlayPause", "Sound - OFF", "Paused"),
                 ("PlayPause", "Sound - ON", "Playing"),
                 ("Pause", "Sound - OFF", "Paused"),
                 ("Pause", "Sound - OFF", "Paused"),
                 ("Play", "Sound - ON", "Playing"))
        with MediaControlsRun() as run:
            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Playing", 8, "PlaybackStatus did not read Playing")
            time.sleep(1.0)
            called = []
            for command, label, status in steps:
                run.call(PLAYER, command)
                called.append(run.now())
                run.wait(lambda: run.panel()["lblSound"] == label, 2, "%s did not show %r" % (command, label))
                with self.subTest(step=len(called), command=command):
                    self.assertEqual(run.get(PLAYER, "PlaybackStatus"), status)
                    # What a sound menu hears of it, without asking.
                    run.wait(lambda: [c["PlaybackStatus"] for _, c in run.announced if "PlaybackStatus" in c][-1:]
                             == [status], 1, "%s was not announced after %s" % (status, command))
                time.sleep(2.5)
            called.append(run.now())
            sound = run.stop_recording()

        for (command, label, _), start, end in zip(steps, called, called[1:]):
            with self.subTest(command=command, at=round(start, 1)):
                if label == "Sound - OFF":
                    self.assertLess(sound.stream(start + 0.4, end), SILENT, "the stream was heard after " + command)
                else:
                    self.assertGreater(sound.stream(start + 0.5, end), STREAM_ON,
                                       "the stream was not heard after " + command)

    def test_play_leaves_a_playing_stream_raise_fronts_the_window_and_quit_ends(self):
        with MediaControlsRun() as run:
            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Playing", 8, "PlaybackStatus did not read Playing")
            time.sleep(1.0)

            # Play while playing, as fast as a held key repeats: the station
            # is asked for nothing and the stream goes on.
            requests = run.station.listener_connections()
            replayed_at = run.now()
            for _ in range(50):
                run.call(PLAYER, "Play")
            self.assertLess(run.now() - replayed_at, 1.0, "50 Play calls took more than a second")
            time.sleep(3.0)
            self.assertEqual(run.station.listener_connections(), requests, "Play while playing asked the station")
            self.assertEqual(run.get(PLAYER, "PlaybackStatus"), "Playing")

            # The station's source goes away: the status reads Stopped. It
            # comes back, and Play brings the stream back.
            run.station.stop_source()
            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Stopped", 5,
                     "PlaybackStatus did not read Stopped with the station gone")
            time.sleep(2.0)
            run.station.start_source(programme="high-tone")
            run.call(PLAYER, "Play")
            back_at = run.now()
            run.wait(lambda: run.get(PLAYER, "PlaybackStatus") == "Playing", 5,
                     "PlaybackStatus did not read Playing after Play")
            time.sleep(3.0)

            # Raise puts the player's window above the info window.
            run.click(*INFO)
            run.screen.wait_for_window("Radio Jutrozor - Info", timeout=3.0)
            top = lambda: run.screen.root.query_tree().children[-1].id  # noqa: E731 -- topmost last
            self.assertNotEqual(top(), run.window.id, "the info window did not open above the player")
            run.call(ROOT, "Raise")
            run.wait(lambda: top() == run.window.id, 1, "Raise did not bring %r to the front" % MAIN_TITLE)

            run.call(ROOT, "Quit")
            quit_at = run.now()
            self.assertTrue(run.wait_exit(1.0), "Quit did not end the program within a second")
            self.assertFalse(run.dbus.name_has_owner(BUS_NAME), "the bus name outlived the program")
            time.sleep(0.8)
            sound = run.stop_recording()

        gap = [t for t, v in sound.series(replayed_at, replayed_at + 3.0, sound.stream) if v < SILENT]
        self.assertFalse(gap, "the stream broke off after Play while playing")
        self.assertGreater(sound.stream(back_at + 2.0, quit_at), STREAM_ON,
                           "Play did not bring back a restarted station")
        self.assertLess(sound.rms(quit_at + 0.3, sound.duration), SILENT, "sound after Quit")


class WithoutASessionBus(unittest.TestCase):
    def test_the_player_starts_and_plays_as_before(self):
        # A session bus address with nothing behind it: joining it fails at
        # once, and nothing of the program may wait for it or complain.
        with tempfile.TemporaryDirectory(prefix="rj-nobus-") as folder:
            saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(folder, "no-bus")
            try:
                with PlayerRun() as run:
                    mapped_at = run.now()
                    time.sleep(4.0)
                    self.assertIsNone(run.proc.poll(), "the program ended without a session bus")
                    sound = run.stop_recording()
            finally:
                if saved is None:
                    os.environ.pop("DBUS_SESSION_BUS_ADDRESS")
                else:
                    os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved
        self.assertLess(mapped_at - run.started_at, 1.0, "the window took %.2f s to appear" % (mapped_at - run.started_at))
        self.assertGreater(sound.stream(2.0, mapped_at + 4.0), STREAM_ON, "no stream without a session bus")


if __name__ == "__main__":
    unittest.main(verbosity=2)
