"""The status panel read from outside the program, the way a screen reader
reads it: through the desktop accessibility interface (AT-SPI on a D-Bus
session of the test's own). The program is the real executable with nothing
added for tests; Qt publishes its widgets because the environment asks it to."""

import locale
import os
import re
import time
import unittest

from testkit.atspi import AccessibilityBus
from testkit.player_run import MAIN_TITLE, SILENT, STREAM_ON, PlayerRun

APPLICATION = "RadioJutrozorPro"
STATION_NAME = "RJ Test Station"      # the ice-name the test station sends
STREAM_URL = "http://127.0.0.1:5000/"
# A 12-hour locale, so the clock shows that it follows the user's format and
# not a fixed one.
TIME_LOCALE = "en_US.UTF-8"

# The panel's labels by their place in the window (x, y of their top-left
# corner), with the captions the window is designed with.
PANEL = {
    (663, 285): ("lblTime1", "Time 00:00"),
    (663, 302): ("Label2", "Position 00:00"),
    (663, 319): ("lblSound", "Sound - ON"),
    (663, 336): ("Label3", "Name"),
    (663, 353): ("Label4", "Radio Jutrozor"),
    (663, 370): ("Label1", "Status"),
}
DESIGN = {name: caption for name, caption in PANEL.values()}
REFRESHED = ("lblTime1", "Label2", "Label4", "Label1")

# The picture buttons by accessible name, with where each lies in the window.
BUTTONS = {
    "Internet": (646, 225),
    "Sound": (646, 407),
    "Info": (646, 454),
    "Exit": (646, 501),
    "Photo": (167, 11),
}
# The windows a press opens, by button.
OPENS = {"Info": "Radio Jutrozor - Info", "Photo": "Form1"}

POSITION = re.compile(r"^Position (?:(\d\d):(\d\d))?$")
STATUS = re.compile(r"^(Connecting\.\.\.|Buffering \(\d{1,3}%\)|Playing)$")

bus = None


def setUpModule():
    global bus
    bus = AccessibilityBus().start()


def tearDownModule():
    if bus:
        bus.stop()


class AccessiblePlayerRun(PlayerRun):
    """A PlayerRun whose program publishes its widgets on the test's
    accessibility bus and tells the time in TIME_LOCALE."""

    def __enter__(self):
        saved = dict(os.environ)
        os.environ.update(bus.env, LC_ALL=TIME_LOCALE)
        try:
            super().__enter__()
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.mapped_at = self.now()
        try:
            self.accessible = bus.wait_for_window(APPLICATION, MAIN_TITLE, pid=self.proc.pid)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def panel(self):
        """{label name: text} of the six panel labels, as a screen reader reads them."""
        found = {}
        for label in bus.labels(self.accessible):
            place = PANEL.get((label.x, label.y))
            if place:
                found[place[0]] = label.text
        missing = sorted(set(DESIGN) - set(found))
        if missing:
            raise AssertionError("the panel's labels %s are not readable (labels: %r)"
                                 % (missing, bus.labels(self.accessible)))
        return found

    def wait_panel(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        panel = None
        while time.monotonic() < deadline:
            panel = self.panel()
            if predicate(panel):
                return panel
            time.sleep(0.05)
        raise AssertionError("%s within %.0f s; the panel read %r" % (what, timeout, panel))


def clock_texts(around, slack=2):
    """The texts the clock may show within `slack` seconds of `around`, in
    the program's time format."""
    previous = locale.setlocale(locale.LC_TIME)
    locale.setlocale(locale.LC_TIME, TIME_LOCALE)
    try:
        return {"Time " + time.strftime("%X", time.localtime(around + d)) for d in range(-slack, slack + 1)}
    finally:
        locale.setlocale(locale.LC_TIME, previous)


def seconds(position_text):
    m = POSITION.match(position_text)
    return int(m.group(1)) * 60 + int(m.group(2)) if m and m.group(1) else None


class StatusPanel(unittest.TestCase):
    def check_players_form(self, panel, at):
        """Each refreshed label shows the player's or the clock's text."""
        self.assertIn(panel["lblTime1"], clock_texts(at), "the clock is not the local time of day")
        self.assertRegex(panel["Label2"], POSITION)
        self.assertRegex(panel["Label1"], STATUS)
        self.assertIn(panel["Label4"], (STATION_NAME, STREAM_URL), "Label4 names neither the station nor its stream")

    def test_panel_turns_from_design_captions_to_the_players_within_a_second(self):
        with AccessiblePlayerRun() as run:
            snapshots = []
            deadline = run.mapped_at + 1.0
            while True:
                at = time.time()
                panel = run.panel()
                snapshots.append((run.now(), panel))
                if all(panel[name] != DESIGN[name] for name in ("lblTime1", "Label4", "Label1")):
                    break
                self.assertLess(run.now(), deadline,
                                "the panel still showed design captions a second after the window appeared: %r"
                                % snapshots[-1:])
                time.sleep(0.02)
            changed_at, changed = snapshots[-1]
            self.check_players_form(changed, at)

            # Until then every label showed its design caption or already the
            # player's text: nothing else, never a blank panel.
            for _, earlier in snapshots[:-1]:
                for name in REFRESHED:
                    if earlier[name] != DESIGN[name]:
                        self.assertNotEqual(earlier[name].strip(), "", "%s was blank: %r" % (name, earlier))
            for _, any_time in snapshots:
                self.assertEqual((any_time["lblSound"], any_time["Label3"]), ("Sound - ON", "Name"))

            # From then on it follows the player and the clock.
            playing = run.wait_panel(lambda p: p["Label1"] == "Playing" and (seconds(p["Label2"]) or 0) >= 2,
                                     8, "the status did not become Playing with the position past 00:02")
            at = time.time()
            self.check_players_form(playing, at)
            self.assertEqual(playing["Label4"], STATION_NAME)
            self.assertLessEqual(seconds(playing["Label2"]), int(run.now() - changed_at) + 2,
                                 "the position ran ahead of the time played")
            first_clock = playing["lblTime1"]
            later = run.wait_panel(lambda p: p["lblTime1"] != first_clock, 2.5, "the clock did not move on")
            self.assertIn(later["lblTime1"], clock_texts(time.time()))
            self.assertEqual((later["lblSound"], later["Label3"]), ("Sound - ON", "Name"))

    def test_label4_shows_each_stream_title_literally(self):
        # The station sends these in turn, one every 4 s.
        titles = [
            "Kamenolug Band - Jutarnja pjesma",
            "Đurđa Šćekić - Čežnja u žutom",
            '<b>x</b><img src="file:///etc/hostname">',
            "Mara & Jure &amp; <i>prijatelji</i>",
        ]
        with AccessiblePlayerRun(titles=titles) as run:
            for title in titles:
                with self.subTest(title=title):
                    run.wait_panel(lambda p: p["Label4"] == title, 10,
                                   "Label4 did not read %r" % title)


class PictureButtons(unittest.TestCase):
    def buttons(self, run):
        """{name: node} of the window's push buttons, once all five are there."""
        deadline = time.monotonic() + 5.0
        found = []
        while time.monotonic() < deadline:
            found = bus.buttons(run.accessible)
            if {name for name, _, _ in found} >= set(BUTTONS):
                return {name: node for name, node, _ in found}
            time.sleep(0.05)
        raise AssertionError("the picture buttons were not all readable within 5 s; buttons: %r"
                             % [(name, place) for name, _, place in found])

    def test_picture_buttons_read_as_named_push_buttons_with_a_press_action(self):
        with AccessiblePlayerRun(station=False) as run:
            self.buttons(run)
            found = bus.buttons(run.accessible)
            # Exactly these: the stored button faces outside the window are
            # pictures nobody can click, not buttons.
            self.assertEqual(sorted(name for name, _, _ in found), sorted(BUTTONS))
            for name, node, place in found:
                with self.subTest(button=name):
                    self.assertEqual(place, BUTTONS[name], "%s is not where its picture is" % name)
                    self.assertIn("press", [a.lower() for a in bus.action_names(node)])

    def test_press_actions_run_the_buttons_clicks(self):
        with AccessiblePlayerRun() as run:
            buttons = self.buttons(run)
            run.wait_panel(lambda p: p["Label1"] == "Playing" and (seconds(p["Label2"]) or 0) >= 2,
                           8, "the stream did not play")

            bus.press(buttons["Sound"])
            muted_at = run.now()
            run.wait_panel(lambda p: p["lblSound"] == "Sound - OFF", 1, "Sound's press did not write Sound - OFF")
            time.sleep(2.0)
            bus.press(buttons["Sound"])
            unmuted_at = run.now()
            run.wait_panel(lambda p: p["lblSound"] == "Sound - ON", 1, "a second press did not write Sound - ON")
            time.sleep(2.0)

            for name, title in OPENS.items():
                with self.subTest(button=name):
                    bus.press(buttons[name])
                    run.screen.wait_for_window(title, timeout=3.0)

            bus.press(buttons["Exit"])
            exit_at = run.now()
            self.assertTrue(run.wait_exit(1.0), "Exit's press did not end the program within a second")
            time.sleep(0.8)
            sound = run.stop_recording()

        self.assertGreater(sound.stream(muted_at - 1.5, muted_at), STREAM_ON, "no stream before Sound was pressed")
        self.assertLess(sound.stream(muted_at + 0.4, unmuted_at - 0.1), SILENT, "Sound's press did not mute the stream")
        self.assertGreater(sound.stream(unmuted_at + 0.5, unmuted_at + 2.0), STREAM_ON,
                           "a second press did not unmute the stream")
        self.assertLess(sound.rms(exit_at + 0.3, sound.duration), SILENT, "sound after Exit's press")


if __name__ == "__main__":
    unittest.main(verbosity=2)
