"""The real executable on the two sound servers listeners have: PipeWire with
WirePlumber and pipewire-pulse, and PulseAudio with the system's default
modules. Both remember each stream's volume and mute from one start of a
program to the next, both can go away and come back while the program plays,
and both move streams when the listener picks another default output. Every
case runs once on each; the servers, the display and the station are the
test's own."""

import math
import os
import signal
import sys
import time
import unittest

from testkit.audio import SINK, SoundServer
from testkit.player_run import EXIT, JINGLE_ENDS, JINGLE_ON, SILENT, SOUND, STREAM_HZ, STREAM_ON, PlayerRun
from testkit.station import CLOCK_BASE_HZ, CLOCK_STEP_HZ, CLOCK_STEPS

LEVEL_DB = 2.0        # how far apart two starts' levels of one sound may be


def wait_until(run, t):
    """Sleeps until the run's clock reads t."""
    time.sleep(max(0.0, t - run.now()))


def db(a, b):
    return 20.0 * math.log10(max(a, 1e-9) / max(b, 1e-9))


def sustained_from(sound, start, end, measure, level, hold=0.5):
    """The first time between start and end from which `measure` stays above
    `level` for `hold` seconds, or None."""
    series = sound.series(start, end + hold, measure)
    n = int(round(hold / sound.window_s))
    for i, (t, _) in enumerate(series):
        if t > end:
            break
        stretch = series[i:i + n]
        if len(stretch) == n and all(v > level for _, v in stretch):
            return t
    return None


def clock_lags(sound, start, end, source_started):
    """[(t, seconds the clock programme heard at t is behind its source)] per
    half second holding the tone; source_started is on the run's clock."""
    lags = []
    t = start
    while t + 0.5 <= end:
        hz, amplitude = sound.peak(t, t + 0.5, CLOCK_BASE_HZ - CLOCK_STEP_HZ / 2,
                                   CLOCK_BASE_HZ + CLOCK_STEP_HZ * (CLOCK_STEPS - 0.5))
        if amplitude > STREAM_ON:
            sent = source_started + round((hz - CLOCK_BASE_HZ) / CLOCK_STEP_HZ) + 0.5
            # The source starts over every CLOCK_STEPS seconds: take the
            # cycle that puts the lag between a little ahead and far behind.
            lags.append((round(t, 1), round((t + 0.25 - sent + 5.0) % CLOCK_STEPS - 5.0, 2)))
        t += 0.5
    return lags


def stream_levels(sound, start, end):
    """The stream's level per half second, for failure messages."""
    return [round(sound.stream(start + i * 0.5, start + (i + 1) * 0.5), 4)
            for i in range(int((end - start) / 0.5))]


def program_streams(server, run):
    return [s for s in server.sink_inputs() if s["process_id"] == run.proc.pid]


def describe(streams):
    keys = ("media.name", "media.role", "application.name", "application.id", "module-stream-restore.id")
    return [dict({k: s["properties"][k] for k in keys if k in s["properties"]},
                 mute=s["mute"], volume=round(s["volume"], 3), sink=s["sink"]) for s in streams]


class SoundServerCases:
    """The cases; a subclass names the flavour of server."""

    flavour = None

    def server(self, start=True):
        server = self.flavour()
        self.addCleanup(server.stop)
        return server.start() if start else server.prepare()

    def note(self, text):
        # What was measured, also when it passed: the figures a change to
        # the program moves.
        print("[%s] %s: %s" % (type(self).__name__, self._testMethodName, text), file=sys.stderr)

    def exit(self, run):
        run.click(*EXIT)
        self.assertTrue(run.wait_exit(3.0), "Exit did not end the program within 3 s")

    # -- the server remembers streams from one start to the next ------------
    def test_sound_clicks_then_exit_leave_the_next_start_at_full_level(self):
        cases = (("muted", (SOUND,)), ("muted and unmuted", (SOUND, SOUND)))
        for name, clicks in cases:
            with self.subTest(name):
                server = self.server()
                first, jingle_after = self.start_clicking_and_exit(server, clicks)
                self.assertIsNotNone(jingle_after, "no jingle in the first 1.5 s of the first start")
                second, _ = self.start_clicking_and_exit(server, (), jingle_after)
                said = "first start %s, second %s; the second's streams: %s" % (
                    first["levels"], second["levels"], describe(second["streams"]))
                self.note("%s: %s" % (name, said))
                self.assertTrue(second["streams"], "the program had no stream on the server; " + said)
                self.assertFalse(any(s["mute"] for s in second["streams"]),
                                 "the server started a stream of the program muted; " + said)
                self.assertLessEqual(abs(db(second["levels"]["jingle"], first["levels"]["jingle"])), LEVEL_DB,
                                     "the jingle's level changed from one start to the next; " + said)
                self.assertGreater(second["levels"]["stream"], STREAM_ON, "the stream was not heard; " + said)
                self.assertLessEqual(abs(db(second["levels"]["stream"], first["levels"]["stream"])), LEVEL_DB,
                                     "the stream's level changed from one start to the next; " + said)

    def start_clicking_and_exit(self, server, clicks, jingle_after=None):
        """One start of the program. The jingle is measured for 1.5 s from
        `jingle_after` seconds after the start (by default from when it is
        first heard), the stream over the second before the first click; the
        clicks on Sound (2 s apart) and on Exit each leave the server 2 s to
        store what changed. Without clicks the program plays 5 s and its
        streams are read at 3 s, while the jingle and the stream both play.
        Returns the measures and the jingle's start after the program's."""
        with PlayerRun(sound=server) as run:
            start = run.started_at
            wait_until(run, start + 2.0)
            for button in clicks:
                run.click(*button)
                time.sleep(2.0)
            streams = []
            if not clicks:
                wait_until(run, start + 3.0)
                streams = program_streams(server, run)
                wait_until(run, start + 5.0)
            last = run.now()
            self.exit(run)
            sound = run.stop_recording()
        if jingle_after is None:
            onset = sustained_from(sound, start, start + 1.5, sound.jingle, JINGLE_ON, hold=0.3)
            jingle_after = None if onset is None else onset - start
        jingle = 0.0 if jingle_after is None else sound.jingle(start + jingle_after, start + jingle_after + 1.5)
        stream_until = start + 2.0 if clicks else last
        return ({"levels": {"jingle": round(jingle, 4), "stream": round(sound.stream(start + 1.0, stream_until), 4)},
                 "streams": streams}, jingle_after)

    # -- a Sound click is heard at once ----------------------------------------
    def test_sound_clicks_are_heard_within_a_tenth_of_a_second(self):
        # What the server already holds is written again at the new level, so
        # neither a mute nor an unmute waits for it to play out.
        server = self.server()
        clicks = []
        with PlayerRun(sound=server) as run:
            wait_until(run, run.started_at + JINGLE_ENDS)
            reference_at = run.now() - 1.0
            for _ in range(2):
                for muting in (True, False):
                    clicks.append((muting, run.now()))
                    run.click(*SOUND)
                    time.sleep(1.0)
            sound = run.stop_recording()
        reference = sound.band(reference_at, reference_at + 1.0, STREAM_HZ, width=60)
        delays = [(muting, sound.heard_after(at, muting, reference, 1.0)) for muting, at in clicks]
        said = "tone level %.4f before; %s" % (reference, ", ".join(
            "%s after %s s" % ("off" if muting else "on", "-" if d is None else "%.3f" % d) for muting, d in delays))
        self.note(said)
        self.assertGreater(reference, STREAM_ON, "the stream was not heard before the clicks; " + said)
        for muting, delay in delays:
            self.assertIsNotNone(delay, "a click was not heard within a second; " + said)
            self.assertLessEqual(delay, 0.1, "a click was heard later than 0.1 s; " + said)

    # -- the server goes away and comes back ---------------------------------
    def test_server_killed_and_started_again_while_playing_brings_the_stream_back(self):
        server = self.server()
        with PlayerRun(sound=server) as run:
            wait_until(run, run.started_at + 4.0)
            killed_at = run.now()
            server.kill()
            time.sleep(2.0)
            server.start_again()
            back_at = run.now()
            wait_until(run, back_at + 3.5)
            alive = run.proc.poll() is None
            sound = run.stop_recording()
        heard = sustained_from(sound, back_at, back_at + 3.0, sound.stream, STREAM_ON)
        self.note("stream back %s s after the server" % (None if heard is None else round(heard - back_at, 2)))
        self.assertTrue(alive, "the program ended when its sound server went away")
        self.assertGreater(sound.stream(killed_at - 1.5, killed_at), STREAM_ON, "no stream before the kill")
        self.assertIsNotNone(heard, "the stream was not heard within 3 s of the server's return "
                             "(its level per 0.5 s after: %s)" % stream_levels(sound, back_at, back_at + 3.5))

    def test_no_server_at_start_then_the_stream_once_it_comes(self):
        server = self.server(start=False)
        # The window coming up without a server is part of what is tested:
        # PlayerRun waits for it.
        with PlayerRun(sound=server) as run:
            wait_until(run, run.started_at + 5.0)
            self.assertIsNone(run.proc.poll(), "the program ended without a sound server")
            server.start()
            back_at = run.now()
            wait_until(run, back_at + 3.5)
            sound = run.stop_recording()
        heard = sustained_from(sound, back_at, back_at + 3.0, sound.stream, STREAM_ON)
        self.note("stream %s s after the server started" % (None if heard is None else round(heard - back_at, 2)))
        self.assertIsNotNone(heard, "the stream was not heard within 3 s of the server's start "
                             "(its level per 0.5 s after: %s)" % stream_levels(sound, back_at, back_at + 3.5))

    # -- the program stopped and continued -----------------------------------
    def test_stopped_and_continued_player_plays_near_the_station(self):
        server = self.server()
        with PlayerRun(programme="clock", sound=server) as run:
            source_started = run.station.source_started - run.t0
            wait_until(run, run.started_at + JINGLE_ENDS + 3.0)
            stopped_at = run.now()
            os.kill(run.proc.pid, signal.SIGSTOP)
            try:
                time.sleep(20.0)
            finally:
                os.kill(run.proc.pid, signal.SIGCONT)
            continued_at = run.now()
            wait_until(run, continued_at + 6.0)
            sound = run.stop_recording()
        before = clock_lags(sound, run.started_at + JINGLE_ENDS, stopped_at, source_started)
        self.assertTrue(before, "the clock programme was not heard before the stop")
        tone = lambda a, b: sound.peak(a, b, CLOCK_BASE_HZ - 10, CLOCK_BASE_HZ + CLOCK_STEP_HZ * CLOCK_STEPS)[1]
        heard = sustained_from(sound, continued_at, continued_at + 2.0, tone, STREAM_ON)
        after = clock_lags(sound, heard if heard is not None else continued_at, continued_at + 6.0, source_started)
        said = "seconds behind the source (t, lag): before the stop %s; after continuing %s" % (before, after)
        self.note("sound %s s after continuing; %s" % (None if heard is None else round(heard - continued_at, 2), said))
        self.assertIsNotNone(heard, "no sound within 2 s of continuing; " + said)
        # A fresh connection starts with what the station bursts to a new
        # listener (64 KiB, about 4 s here) and the sound server's buffer;
        # what waited in the socket through the stop would be 20 s behind.
        self.assertLessEqual(max(lag for _, lag in after), 6.0, "played far behind the station; " + said)

    # -- the listener picks another output -----------------------------------
    def test_stream_follows_the_default_sink(self):
        server = self.server()
        server.add_sink("rj_other")
        with PlayerRun(sound=server) as run:
            other = run.record("rj_other")
            wait_until(run, run.started_at + 4.0)
            switched_at = run.now()
            server.set_default_sink("rj_other")
            wait_until(run, switched_at + 4.0)
            streams = describe(program_streams(server, run))
            on_null = run.stop_recording()
            on_other = run.sound_of(other)
        said = "the program's streams at the end: %s" % streams
        heard = sustained_from(on_other, switched_at, switched_at + 3.0, on_other.stream, STREAM_ON)
        self.note("on rj_other %s s after the switch; left on %s 3-4 s after: %.4f" % (
            None if heard is None else round(heard - switched_at, 2), SINK,
            on_null.stream(switched_at + 3.0, switched_at + 4.0)))
        self.assertGreater(on_null.stream(switched_at - 1.5, switched_at), STREAM_ON,
                           "no stream on %s before the switch; %s" % (SINK, said))
        self.assertLess(on_other.stream(switched_at - 1.5, switched_at), SILENT,
                        "the stream was on rj_other before the switch; " + said)
        self.assertIsNotNone(heard, "the stream was not heard on the new default sink within 3 s; %s; "
                             "its level there per 0.5 s: %s" % (said, stream_levels(on_other, switched_at,
                                                                                  switched_at + 4.0)))
        self.assertLess(on_null.stream(switched_at + 3.0, switched_at + 4.0), SILENT,
                        "the stream still played on %s 3 s after the switch; %s" % (SINK, said))



class PipeWire(SoundServerCases, unittest.TestCase):
    flavour = staticmethod(SoundServer.pipewire)


class PulseAudioDefaults(SoundServerCases, unittest.TestCase):
    flavour = staticmethod(SoundServer.pulseaudio_defaults)


if __name__ == "__main__":
    unittest.main(verbosity=2)
