"""The real executable end to end: a display, a sound server and a station of
the test's own on loopback; what the listener sees is read off the screen and
what they hear off the sound server's recording."""

import os
import re
import subprocess
import time
import unittest

from testkit.player_run import (ARTIFACTS, BARE, EXIT, INFO, INTERNET, JINGLE_ON, MAIN_TITLE, PHOTO, SILENT,
                                 SOUND, STREAM_ON, PlayerRun)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("%s within %.0f s" % (what, timeout))


def close(a, b, tolerance):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


ARTWORK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "artwork")


def artwork_pixel(name, x, y):
    """A pixel of a committed picture, as ImageMagick decodes it."""
    out = subprocess.run(["convert", os.path.join(ARTWORK, name), "-crop", "1x1+%d+%d" % (x, y), "txt:-"],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def check_window_pixels(test, run, window, picture, samples, artifact):
    """The window shows its background picture from (0, 0) at natural size,
    and the given samples; a screenshot is kept."""
    gx, gy, _, _ = run.screen.geometry(window)
    run.xvfb.screenshot(os.path.join(ARTIFACTS, artifact))
    for x, y in ((30, 30), (250, 60), (480, 120)):
        test.assertTrue(close(run.screen.pixel(gx + x, gy + y), artwork_pixel(picture, x, y), 6),
                        "%s at %s differs from its picture" % (artifact, (x, y)))
    for name, ((x, y), colour, tol) in samples.items():
        got = run.screen.pixel(gx + x, gy + y)
        test.assertTrue(close(got, colour, tol), "%s: %s at %s is %s" % (artifact, name, (x, y), got))


class StartupAndShutdown(unittest.TestCase):
    def test_window_stream_and_jingle_then_closing_silences_and_ends(self):
        with PlayerRun() as run:
            x, y, w, h = run.screen.geometry(run.window)
            self.assertEqual((w, h), (800, 582))
            self.assertLessEqual(abs(x - (1280 - 800) // 2), 2, "not centred horizontally")
            self.assertLessEqual(abs(y - (1024 - 582) // 2), 2, "not centred vertically")
            # A fixed frame: every window manager reads the size hints.
            self.assertEqual(run.screen.size_hints(run.window), (800, 582, 800, 582))

            time.sleep(8.0)
            closed_at = run.now()
            run.screen.request_close(run.window)
            self.assertTrue(run.wait_exit(1.0), "the process outlived closing its window by a second")
            ended_at = run.now()
            time.sleep(1.0)
            sound = run.stop_recording()

        # The stream and the jingle together, then the stream alone.
        self.assertGreater(sound.jingle(1.0, 5.0), JINGLE_ON, "no jingle in the first seconds")
        self.assertGreater(sound.stream(2.0, 5.0), STREAM_ON, "no stream while the jingle played")
        self.assertLess(sound.jingle(7.3, closed_at), JINGLE_ON / 5, "the jingle went on past 6.5 s")
        self.assertGreater(sound.stream(7.3, closed_at), STREAM_ON, "the stream stopped by itself")
        jingle_span = [t for t, v in sound.series(0, closed_at, sound.jingle) if v > JINGLE_ON]
        self.assertAlmostEqual(jingle_span[-1] - jingle_span[0], 6.4, delta=0.6)
        # Silence once the process is gone.
        self.assertLess(sound.rms(ended_at + 0.3, sound.duration), SILENT)

    def test_station_down_still_shows_window_and_plays_jingle_until_exit(self):
        # Arguments, also the toolkit's own, are not read: the window still
        # comes up on the display.
        with PlayerRun(station=False, args=["-platform", "offscreen", "--help", "-display", ":99"]) as run:
            wait_for(lambda: run.now() > 3.0, 5, "start")
            run.click(*EXIT)
            exit_at = run.now()
            self.assertTrue(run.wait_exit(1.0), "Exit did not end the program within a second")
            time.sleep(1.0)
            sound = run.stop_recording()
        self.assertGreater(sound.jingle(0.5, 2.5), JINGLE_ON)
        # Exit in the middle of the jingle silences it at once.
        self.assertLess(sound.rms(exit_at + 0.3, sound.duration), SILENT, "the jingle outlived Exit")


class WhatIsWritten(unittest.TestCase):
    def test_nothing_while_playing_and_a_failure_once(self):
        with PlayerRun() as run:
            wait_for(lambda: run.now() > 30.0, 35, "30 s of playing")
            played_until = run.now()
            quiet = run.written()
            # The station's source goes away for good: the stream ends, and
            # every request after that is answered 404.
            run.station.stop_source()
            time.sleep(12.0)
            refused = run.station.answered(404)
            failure = run.written()
            sound = run.stop_recording()
        self.assertGreater(sound.stream(2.0, played_until), STREAM_ON, "the stream did not play")
        self.assertEqual(quiet, [], "written while all was well")
        self.assertGreaterEqual(refused, 3, "the player did not keep asking")
        # Each cause once, however often it comes back. The stream's end
        # itself is not news: the next connection was asked for at once,
        # under the audio still held, and its refusal is what failed.
        causes = [re.sub(r"^rj\.media: \S+ (.*?) - .*$", r"\1", line) for line in failure]
        self.assertEqual(causes, ["not found (404)"], failure)


class Buttons(unittest.TestCase):
    def test_sound_mutes_only_the_stream_and_internet_reconnects(self):
        with PlayerRun() as run:
            wait_for(lambda: run.now() > 2.0, 5, "start")
            run.click(*SOUND)
            muted_at = run.now()
            time.sleep(2.0)
            run.click(*SOUND)
            unmuted_at = run.now()
            time.sleep(5.0)

            # Internet while playing: a short gap, then the stream again.
            run.click(*INTERNET)
            reconnect_at = run.now()
            time.sleep(4.0)

            # The station's source goes away and comes back; Internet brings
            # the stream back.
            run.station.stop_source()
            time.sleep(3.0)
            run.station.start_source(programme="high-tone")
            run.click(*INTERNET)
            back_at = run.now()
            time.sleep(5.0)

            run.click(*EXIT)
            exit_at = run.now()
            self.assertTrue(run.wait_exit(1.0), "Exit did not end the program within a second")
            time.sleep(0.8)
            sound = run.stop_recording()

        self.assertLess(sound.stream(muted_at + 0.4, unmuted_at - 0.1), SILENT, "Sound did not mute the stream")
        self.assertGreater(sound.jingle(muted_at + 0.4, unmuted_at - 0.1), JINGLE_ON,
                           "muting silenced the jingle too")
        self.assertGreater(sound.stream(unmuted_at + 0.5, reconnect_at), STREAM_ON, "a second Sound did not unmute")
        gap = [t for t, v in sound.series(reconnect_at, reconnect_at + 3.5, sound.stream) if v < SILENT]
        self.assertTrue(gap, "Internet did not drop the connection")
        self.assertGreater(sound.stream(reconnect_at + 3.0, reconnect_at + 4.0), STREAM_ON,
                           "the stream did not come back after Internet")
        self.assertGreater(sound.stream(back_at + 3.5, exit_at), STREAM_ON,
                           "Internet did not bring back a restarted station")
        self.assertLess(sound.rms(exit_at + 0.3, sound.duration), SILENT, "sound after Exit")

    def test_hover_lights_the_button_under_the_pointer(self):
        with PlayerRun(station=False) as run:
            face = (700, 230)   # a point on Internet's face, left of its word
            time.sleep(0.5)
            normal = run.pixel(*face)
            run.move(*INTERNET)
            lit = wait_for(lambda: (lambda p: p if sum(p) > sum(normal) + 20 else None)(run.pixel(*face)),
                           3, "Internet lighting up under the pointer")
            run.move(*BARE)
            wait_for(lambda: close(run.pixel(*face), normal, 3), 3, "Internet going back to normal")
            self.assertGreater(sum(lit), sum(normal))


class Windows(unittest.TestCase):
    def test_screenshot_matches_the_skin(self):
        with PlayerRun(station=False) as run:
            time.sleep(1.0)
            run.xvfb.screenshot(os.path.join(ARTIFACTS, "player-window.png"))
            samples = {
                "margin below the bottom bar": ((400, 579), (225, 211, 202), 12),
                "plain slot for the hidden player": ((80, 326), (225, 211, 202), 12),
                "panel fill between two labels": ((700, 300), (213, 200, 147), 3),
                "panel border": ((659, 330), (0, 0, 0), 3),
                "button margin": ((648, 227), (226, 211, 201), 3),
                "button outline": ((654, 240), (0, 0, 0), 3),
                "status frame olive is covered by the panel": ((776, 396), (213, 200, 147), 3),
            }
            for name, ((px, py), colour, tol) in samples.items():
                got = run.pixel(px, py)
                self.assertTrue(close(got, colour, tol), "%s at %s: %s" % (name, (px, py), got))
            # Bold dark letters on the panel colour, and no grey label boxes.
            rows = run.screen.grab(*run.client(663, 285), 112, 110)
            dark = sum(1 for row in rows for p in row if sum(p) < 150)
            grey = sum(1 for row in rows for p in row if close(p, (239, 239, 239), 6))
            self.assertGreater(dark, 400, "no caption text in the status panel")
            self.assertEqual(grey, 0, "grey label backgrounds")

    def test_info_and_picture_windows_go_with_the_program(self):
        with PlayerRun() as run:
            run.click(*INFO)
            info = run.screen.wait_for_window("Radio Jutrozor - Info")
            self.assertEqual(run.screen.geometry(info)[2:], (500, 406))
            time.sleep(0.5)
            check_window_pixels(self, run, info, "info_background.jpg", {
                "text frame": ((5, 250), (128, 64, 0), 2),
                "rule beside the button": ((377, 380), (128, 64, 0), 2),
                "bottom strip frame": ((250, 358), (128, 64, 0), 2),
                "plain background": ((440, 300), (236, 233, 216), 8),
            }, "info-window.png")
            ix, iy, _, _ = run.screen.geometry(info)
            note = run.screen.grab(ix + 9, iy + 366, 365, 29)
            self.assertGreater(sum(1 for row in note for p in row if sum(p) < 200), 150, "the note is not drawn")
            # Escape does not close it.
            run.screen.key("Escape")
            time.sleep(0.3)
            self.assertIn("Radio Jutrozor - Info", run.screen.windows())
            run.click(*INFO)
            time.sleep(0.5)
            self.assertEqual(list(run.screen.windows()).count("Radio Jutrozor - Info"), 1)

            run.click(*PHOTO)
            picture = run.screen.wait_for_window("Form1")
            px, py, pw, ph = run.screen.geometry(picture)
            self.assertEqual((pw, ph), (850, 650))
            self.assertLessEqual(abs(px - (1280 - 850) // 2), 2)
            self.assertLessEqual(abs(py - (1024 - 650) // 2), 2)
            time.sleep(0.5)
            check_window_pixels(self, run, picture, "picture_window.jpg", {}, "picture-window.png")
            for x, y in ((1, 300), (848, 300), (425, 1), (425, 648), (400, 590)):
                self.assertTrue(close(run.screen.pixel(px + x, py + y), artwork_pixel("picture_window.jpg", x, y), 6),
                                "picture window edge/band at %s" % ((x, y),))
            # The picture covers the main window; one click on it closes it.
            run.screen.click(px + 400, py + 300)
            run.screen.wait_until_gone("Form1")
            run.click(*PHOTO)
            run.screen.wait_for_window("Form1")

            # Closing the main window ends the program with both open.
            run.screen.request_close(run.window)
            self.assertTrue(run.wait_exit(1.0))
            run.screen.wait_until_gone("Radio Jutrozor - Info", 2)
            run.screen.wait_until_gone("Form1", 2)
            self.assertNotIn(MAIN_TITLE, run.screen.windows())


if __name__ == "__main__":
    unittest.main(verbosity=2)
