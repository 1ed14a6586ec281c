"""One run of the real executable on a display, a sound server and a station
of the test's own, with what it played recorded."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

from .audio import PulseServer
from .display import Weston, Xvfb
from .station import Station
from .processes import stop_process
from .session_bus import SessionBus
from .x11 import Screen

EXECUTABLE = os.environ.get("RJ_EXECUTABLE", "")
ARTIFACTS = os.environ.get("RJ_ARTIFACTS", tempfile.gettempdir())
MAIN_TITLE = "Zizodovi Kamenolug - Radio Jutrozor"
STREAM_HZ = 2500.0                     # the test station's "high-tone"
JINGLE_HZ = (784.0, 1046.5, 1568.0)    # the jingle's strongest partials

# Levels of the recording (Sound.stream and Sound.jingle) that the tests and
# the benchmarks compare against.
STREAM_ON = 0.003     # the test tone at volume 50 measures about 0.009
SILENT = 0.0008
JINGLE_ON = 0.01
JINGLE_ENDS = 7.0     # after the program's start; the jingle lasts about 6.5 s

# Client-area points of the controls.
INTERNET, SOUND, INFO, EXIT = (700, 240), (700, 420), (700, 470), (700, 520)
PHOTO, BARE = (400, 100), (400, 300)


class PlayerRun:
    """Xvfb + a sound server + (optionally) an icecast station on
    127.0.0.1:5000, then the player with a recording of everything it plays
    on the default sink rj_null.

    `sound` is a sound server of the caller's (audio.SoundServer), started or
    not yet: the run records it and gives the program its environment, and
    the caller stops it. Without one the run starts and stops a bare
    PulseServer of its own.

    Where the caller has no session bus, the run gives the program one of
    its own, as every desktop session has.

    `wayland` runs the program natively under a headless Wayland compositor
    instead of Xvfb; the window is then not seen from the X side, so the
    pointer and pixel helpers are for X11 runs only."""

    def __init__(self, station=True, programme="high-tone", titles=None, args=(), sound=None, wayland=False):
        self.want_station = station
        self.args = list(args)
        self.programme = programme
        self.titles = titles
        self.own_sound = sound is None
        self.pulse = sound
        self.wayland = wayland
        self.xvfb = self.weston = self.station = self.screen = self.window = None
        self.bus = self.bus_log = self.bus_dir = None
        self.proc = None
        self.recording = None
        self.wav = None
        self.output = None
        self.extra_recordings, self.extra_paths = [], []

    def __enter__(self):
        try:
            if self.wayland:
                self.weston = Weston().start()
            else:
                self.xvfb = Xvfb().start()
                self.screen = Screen(self.xvfb.display)
            if self.own_sound:
                self.pulse = PulseServer().start()
            if self.want_station:
                self.station = Station(port=5000).start()
                self.station.start_source(programme=self.programme, titles=self.titles)
            fd, self.wav = tempfile.mkstemp(suffix=".wav", prefix="rj-e2e-")
            os.close(fd)
            self.recording = self.pulse.record(self.wav)
            self.t0 = self.recording.started
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            env.update((self.weston or self.xvfb).env)
            # Only the server's own choice of sink: a PULSE_SINK from outside
            # would pin the program's streams.
            env.pop("PULSE_SINK", None)
            env.update(self.pulse.env)
            if "DBUS_SESSION_BUS_ADDRESS" not in env:
                # Every desktop session has a bus; without one GIO starts
                # one through dbus-launch the first time the program asks
                # for the desktop's proxy settings, and on Debian 13 that
                # took seconds in which even the jingle could not start.
                self.bus_dir = tempfile.mkdtemp(prefix="rj-e2e-bus-")
                self.bus_log = open(os.path.join(self.bus_dir, "bus.log"), "wb")
                self.bus = SessionBus(self.bus_dir, self.bus_log).start()
                env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
            self.started_at = time.monotonic() - self.t0
            # What the program writes, kept for written() and passed on to
            # the test's own output when the run ends.
            self.output = tempfile.TemporaryFile(prefix="rj-e2e-output-")
            self.proc = subprocess.Popen([EXECUTABLE, *self.args], env=env, stdout=self.output,
                                         stderr=subprocess.STDOUT)
            if self.screen:
                self.window = self.screen.wait_for_window(MAIN_TITLE)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def record(self, sink):
        """Starts recording one more sink; sound_of() gives what it heard."""
        fd, path = tempfile.mkstemp(suffix=".wav", prefix="rj-e2e-")
        os.close(fd)
        self.extra_paths.append(path)
        self.extra_recordings.append(self.pulse.record(path, sink=sink))
        return self.extra_recordings[-1]

    def sound_of(self, recording):
        """Stops that recording and measures it on the run's clock."""
        recording.stop()
        return Sound(recording.path, offset=recording.started - self.t0)

    def now(self):
        return time.monotonic() - self.t0

    def client(self, x, y):
        """Screen point of a point in the main window's client area."""
        gx, gy, _, _ = self.screen.geometry(self.window)
        return gx + x, gy + y

    def click(self, x, y, repeat=1):
        self.screen.click(*self.client(x, y), repeat=repeat)

    def move(self, x, y):
        self.screen.move(*self.client(x, y))

    def pixel(self, x, y):
        return self.screen.pixel(*self.client(x, y))

    def wait_exit(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def written(self):
        """The lines the program wrote so far to its standard output and
        error."""
        self.output.seek(0)
        return self.output.read().decode(errors="replace").splitlines()

    def stop_recording(self):
        if self.recording:
            self.recording.stop()
            self.recording = None
        return Sound(self.wav)

    def __exit__(self, *exc):
        stop_process(self.proc)
        if self.output:
            for line in self.written():
                print("program: " + line, file=sys.stderr)
            self.output.close()
        if self.recording:
            self.recording.stop()
        for recording in self.extra_recordings:
            recording.stop()
        for peer in (self.station, self.pulse if self.own_sound else None):
            if peer:
                peer.stop()
        if self.screen:
            self.screen.close()
        if self.bus:
            self.bus.stop()
        if self.bus_log:
            self.bus_log.close()
        if self.bus_dir:
            shutil.rmtree(self.bus_dir, ignore_errors=True)
        for display in (self.xvfb, self.weston):
            if display:
                display.stop()
        for path in [self.wav] + self.extra_paths:
            if path and os.path.exists(path):
                os.unlink(path)


class Sound:
    """The recording as mono floats, measured per window of time. Times are
    on the run's clock: `offset` is when the recording's first sample was."""

    def __init__(self, path, window_s=0.1, offset=0.0):
        with wave.open(path, "rb") as w:
            self.rate = w.getframerate()
            channels = w.getnchannels()
            raw = w.readframes(w.getnframes())
        data = np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0
        self.samples = data.reshape(-1, channels).mean(axis=1)
        self.window = int(self.rate * window_s)
        self.window_s = window_s
        self.offset = offset

    @property
    def duration(self):
        """The run's time at the recording's end."""
        return self.offset + len(self.samples) / self.rate

    def _frames(self, start, end):
        a = max(0, int((start - self.offset) * self.rate))
        b = min(len(self.samples), int((end - self.offset) * self.rate))
        return self.samples[a:b]

    def band(self, start, end, hz, width=15.0):
        """RMS amplitude of the part of the signal within `width` Hz of `hz`."""
        x = self._frames(start, end)
        if len(x) < 256:
            return 0.0
        spectrum = np.fft.rfft(x * np.hanning(len(x)))
        freqs = np.fft.rfftfreq(len(x), 1.0 / self.rate)
        mask = (freqs > hz - width) & (freqs < hz + width)
        power = (np.abs(spectrum[mask]) ** 2).sum()
        return float(np.sqrt(2.0 * power) / (np.hanning(len(x)).sum()))

    def stream(self, start, end):
        return self.band(start, end, STREAM_HZ)

    def jingle(self, start, end):
        return max(self.band(start, end, hz) for hz in JINGLE_HZ)

    def peak(self, start, end, low, high):
        """(frequency, RMS amplitude) of the strongest tone between low and
        high Hz."""
        x = self._frames(start, end)
        if len(x) < 256:
            return 0.0, 0.0
        window = np.hanning(len(x))
        spectrum = np.abs(np.fft.rfft(x * window))
        freqs = np.fft.rfftfreq(len(x), 1.0 / self.rate)
        inside = np.flatnonzero((freqs >= low) & (freqs <= high))
        top = inside[spectrum[inside].argmax()]
        power = (spectrum[max(0, top - 2):top + 3] ** 2).sum()
        return float(freqs[top]), float(np.sqrt(2.0 * power) / window.sum())

    def rms(self, start, end):
        x = self._frames(start, end)
        return float(np.sqrt((x ** 2).mean())) if len(x) else 0.0

    def heard_after(self, clicked_at, muting, reference, within, window_s=0.03, step_s=0.01):
        """Seconds from a Sound click at `clicked_at` to the first window of
        the recording where the stream's tone is below 2 % of `reference`
        (muting) or back above half of it; None if not within `within` s."""
        t = clicked_at
        while t < clicked_at + within - window_s:
            level = self.band(t, t + window_s, STREAM_HZ, width=60)
            if (muting and level < reference * 0.02) or (not muting and level > reference * 0.5):
                return t - clicked_at
            t += step_s
        return None

    def series(self, start, end, measure):
        """[(t, value)] per window between start and end."""
        out = []
        t = start
        while t + self.window_s <= end:
            out.append((t, measure(t, t + self.window_s)))
            t += self.window_s
        return out
