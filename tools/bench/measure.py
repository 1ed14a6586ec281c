"""Measuring helpers shared by the benchmark scripts: a time-stamped recording
of a PulseAudio monitor, tone onsets and dropouts in it, a process's CPU time
and peak memory, and small summaries. Nothing here starts a server or decides
what a run is; the scripts do.
"""

import os
import signal
import socket
import subprocess
import threading
import time

import numpy as np

RATE = 44100

# 40 ms Blackman-Harris frames: 25 Hz bins, a main lobe of +-100 Hz and side
# lobes below -90 dB. The jingle's bell partials come as close as 137 Hz to
# the 2,500 Hz test tone (E6 x 2 = 2,637 Hz), so a shorter frame would hear
# the jingle as stream.
FRAME_S = 0.040
HOP_S = 0.0025
FRAMES_PER_BLOCK = 1024


def stop_process(proc, timeout=5.0):
    """Ends one process that the caller started, by its id; waits for it."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout)
    except ProcessLookupError:
        pass


def port_busy(port, host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


def wait_port_free(port, timeout, host="127.0.0.1", poll=5.0, say=print):
    """True once nothing listens on host:port, False if it is still busy after
    `timeout` seconds; says once what it is waiting for."""
    deadline = time.monotonic() + timeout
    told = False
    while port_busy(port, host):
        if time.monotonic() >= deadline:
            return False
        if not told:
            say("port {}:{} is busy (another station or test run?); waiting up to {:.0f} s for it to free"
                .format(host, port, timeout))
            told = True
        time.sleep(min(poll, max(0.0, deadline - time.monotonic())))
    return True


# -- recording -----------------------------------------------------------------
class Recorder:
    """parec of a monitor source, mono 16-bit, kept in memory, with a clock.

    Sample 0's monotonic time is estimated as the minimum over all reads of
    (time of the read - samples received so far / rate): the read that came
    back fastest bounds the delivery latency, so sample times are good to
    about the monitor's block size (~10 ms)."""

    def __init__(self, env, device="rj_null.monitor", rate=RATE):
        self.rate = rate
        self._data = bytearray()
        self._lock = threading.Lock()
        self._origin = None
        self.proc = subprocess.Popen(
            ["parec", "-d", device, "--raw", "--format=s16le", "--rate=%d" % rate, "--channels=1",
             "--latency-msec=10"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            now = time.monotonic()
            if not chunk:
                return
            with self._lock:
                self._data += chunk
                origin = now - (len(self._data) // 2) / self.rate
                if self._origin is None or origin < self._origin:
                    self._origin = origin

    def wait_started(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self._data) >= 2 * self.rate // 10:
                    return self
            if self.proc.poll() is not None:
                raise RuntimeError("parec exited with %s" % self.proc.returncode)
            time.sleep(0.02)
        raise RuntimeError("parec delivered no sound within %.0f s" % timeout)

    def samples(self, last_s=None):
        """Everything so far (or only the last `last_s` seconds) as floats in -1..1."""
        with self._lock:
            count = len(self._data) // 2
            first = 0 if last_s is None else max(0, count - int(last_s * self.rate))
            raw = bytes(self._data[2 * first:2 * count])
        return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0

    def time_of(self, index):
        return self._origin + index / self.rate

    def index_at(self, t):
        return max(0, int(round((t - self._origin) * self.rate)))

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self._thread.join(5)


# -- analysis ------------------------------------------------------------------
def tone_amplitude(samples, hz, rate=RATE, start=0, end=None, frame_s=FRAME_S, hop_s=HOP_S):
    """(frame centres as sample indices, peak amplitude of the `hz` component
    in each frame). Only that narrow band counts, so other sounds at the same
    time (the player's own jingle) do not."""
    end = len(samples) if end is None else min(end, len(samples))
    n = int(round(frame_s * rate))
    hop = max(1, int(round(hop_s * rate)))
    if end - start < n:
        return np.zeros(0, dtype=np.int64), np.zeros(0)
    x = np.ascontiguousarray(samples[start:end], dtype=np.float64)
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop]
    k = np.arange(n)
    # 4-term Blackman-Harris.
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * k / (n - 1)) + 0.14128 * np.cos(4 * np.pi * k / (n - 1))
         - 0.01168 * np.cos(6 * np.pi * k / (n - 1)))
    probe = w * np.exp(-2j * np.pi * hz * k / rate)
    # Block by block: the product copies its frames as complex numbers, 16
    # bytes per sample per frame, which for a whole minute would be ~1 GB.
    amplitude = np.empty(len(frames))
    for i in range(0, len(frames), FRAMES_PER_BLOCK):
        amplitude[i:i + FRAMES_PER_BLOCK] = 2.0 * np.abs(frames[i:i + FRAMES_PER_BLOCK] @ probe) / w.sum()
    centres = start + np.arange(len(amplitude)) * hop + n // 2
    return centres, amplitude


def tone_onset(samples, hz, rate=RATE, start=0, end=None, level=0.003, hold_s=0.1):
    """Sample index where a steady `hz` tone begins at or after `start`, or None.

    The tone counts as present once its amplitude stays at or above `level`
    for `hold_s`; its onset is then the centre of the first frame that reaches
    half of its steady amplitude. With a symmetric frame that is where the
    tone's edge lies, whatever the player's volume."""
    centres, amp = tone_amplitude(samples, hz, rate, start, end)
    if not len(amp):
        return None
    hop = (centres[1] - centres[0]) if len(centres) > 1 else 1
    hold = max(1, int(round(hold_s * rate / hop)))
    above = amp >= level
    run = 0
    for i, on in enumerate(above):
        run = run + 1 if on else 0
        if run >= hold:
            first = i - hold + 1
            steady = float(np.median(amp[first:first + hold + int(0.2 * rate / hop)]))
            j = first
            while j > 0 and amp[j - 1] >= steady / 2:
                j -= 1
            while j < len(amp) - 1 and amp[j] < steady / 2:
                j += 1
            return int(centres[j])
    return None


def tone_present(recorder, hz, level=0.003, last_s=0.15):
    """Whether the last `last_s` seconds of the recording carry `hz` at `level`
    or more: a cheap look while a run is going on."""
    centres, amp = tone_amplitude(recorder.samples(last_s), hz, recorder.rate, hop_s=0.02)
    return bool(len(amp)) and float(np.min(amp)) >= level


def silent_gaps(samples, start, end, level=0.002, min_gap_s=0.05, rate=RATE):
    """[(first sample, length in s)] of stretches of at least `min_gap_s` in
    which no sample's magnitude reaches `level`, within [start, end)."""
    x = np.abs(samples[start:end]) >= level
    if not len(x):
        return []
    # Edges of the quiet runs.
    padded = np.concatenate(([True], x, [True]))
    edges = np.flatnonzero(np.diff(padded.astype(np.int8)))
    quiet_starts, quiet_ends = edges[0::2], edges[1::2]
    min_len = int(round(min_gap_s * rate))
    return [(start + int(a), (b - a) / rate) for a, b in zip(quiet_starts, quiet_ends) if b - a >= min_len]


def tone_holes(samples, hz, start, end, level=0.05, min_hole_s=0.02, rate=RATE):
    """[(first sample, length in s)] of holes of at least `min_hole_s` in a
    steady `hz` tone within [start, end): stretches where the tone's
    amplitude is below `level` of its median there, other sounds at the same
    time (the player's jingle) notwithstanding. The amplitude is the tone
    shifted to 0 Hz and averaged twice over 1/137 s (a triangle 2/137 s
    wide), which cancels the jingle's partial nearest the test tone (2,637
    Hz, 137 Hz off) and damps the others by 50 dB or more; a hole's length is
    its quiet run plus the part of the triangle that hides its edges."""
    n = int(round(rate / 137.0))
    x = np.asarray(samples[start:end], dtype=np.float64)
    if len(x) < 4 * n:
        return []
    y = x * np.exp(-2j * np.pi * hz * (start + np.arange(len(x))) / rate)
    for _ in range(2):
        summed = np.concatenate(([0], np.cumsum(y)))
        y = (summed[n:] - summed[:-n]) / n
    amplitude = 2.0 * np.abs(y)
    quiet = amplitude < level * float(np.median(amplitude))
    padded = np.concatenate(([False], quiet, [False]))
    edges = np.flatnonzero(np.diff(padded.astype(np.int8)))
    # The triangle passes less than `level` of the tone when the tone covers
    # only its last n * sqrt(2 * level) samples, at either edge.
    hidden = 2 * n * (1.0 - np.sqrt(2.0 * level))
    holes = []
    for a, b in zip(edges[0::2], edges[1::2]):
        length = (b - a + hidden) / rate
        if length >= min_hole_s:
            holes.append((start + int(a + n - hidden / 2), length))
    return holes


# -- processes -----------------------------------------------------------------
def cpu_seconds(pid):
    """utime + stime of the process (all its threads) so far, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def _status_mib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return None  # a process that has exited but not been waited for has no memory lines


def peak_rss_mib(pid):
    """VmHWM: the most resident memory the process has had, in MiB."""
    return _status_mib(pid, "VmHWM")


def rss_mib(pid):
    """VmRSS: the process's resident memory now, in MiB."""
    return _status_mib(pid, "VmRSS")


# -- summaries -----------------------------------------------------------------
def summary(values):
    """(median, min, max, count) of the numbers in `values` that are not None."""
    got = sorted(v for v in values if v is not None)
    if not got:
        return None
    return float(np.median(got)), got[0], got[-1], len(got)
