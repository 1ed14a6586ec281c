#!/usr/bin/python3
"""How players ride out a shaky network: the media engine (rj_media_probe)
side by side with gst-play-1.0, mpv and mpg123, on loopback.

The station plays the clock programme (testkit.station: a tone that steps
CLOCK_STEP_HZ up every second from CLOCK_BASE_HZ and starts over every
CLOCK_STEPS seconds), so a recording tells what second of the source it
holds and at what pitch. Stations, one after the other:

  burst         icecast2 with its burst on connect
  no-burst      icecast2 sending in real time
  every:10:1.5  the real-time station behind testkit.stall_relay, which
                stops passing data for 1.5 s every 10 s of each connection
                and then sends what it held at once
  random        the same relay with random:SEED stalls (0.3-2.5 s every
                5-15 s); the seed is printed, --seed sets it
  reset:PERIOD  the bursting station behind the relay, which breaks each
                connection with a TCP reset PERIOD s after it was made
                (not among the defaults)

Every player has a relay of its own, so the connections it made are counted.

Each station gets all players at once, each on its own null sink (recorded),
started STAGGER_S apart so that they do not load GStreamer and friends on
two cores at the same moment; every player is measured over its own
--minutes from its own start. The stations run one at a time, not all at
once: sixteen players with their recorders on two cores would starve each
other, and the gaps measured would be the processor's, not the network's.

Measured per player and station:

  start     process start to the first audible sample of the stream
  gaps      silences of 50 ms or more (measure.silent_gaps) in the first
            30 s after audible, and after that as a rate per 5 minutes;
            shorter dropouts (5-50 ms) are counted apart
  lag       how far behind the source the sound is at 1 min, at the end of
            the run, and the most seen: at every step of the clock that
            follows the one before it, the time heard minus the time the
            source sent it. It counts from the source's process start, so
            it also holds the source's own start-up (printed per station)
  conn      connections the player made to the relay (relay stations)
  skipped   per break of a connection (reset stations): the source's time
            that was never heard, from the lag before and after and the
            silences between (lag grows by a silence and shrinks by what
            is skipped)
  cpu       CPU seconds per minute of the player process, after a warm-up
  pitch     in 0.5 s windows that lie inside one step of the clock, the
            frequency (zero-padded FFT, parabola on the log spectrum) against
            the nearest step's, as a relative error: largest and 99th
            percentile. Windows with a dropout (5 ms or more of silence)
            are left out: a hole moves the peak, and gaps are counted
            above. A steady speed-up of more than half a step (1 %)
            would land on another step, so steps are assigned after taking
            out the scale that the spacing of neighbouring steps shows.

  tools/bench/run bench_network.py --probe BUILD/tools/bench/rj_media_probe [--minutes 5]
        [--before OTHER_BUILD/tools/bench/rj_media_probe]
        [--stations burst,no-burst,every:10:1.5,random,reset:10]
        [--only rj_media_probe,mpv] [--seed N] [--out FILE] [--keep DIR]
  tools/bench/run bench_network.py --self-check     # the analysis on known signals; no players

Nothing here asserts except --self-check; it prints what it measured.
"""

import argparse
import os
import random
import subprocess
import sys
import threading
import time
import wave

import numpy as np

from bench_media import Pulse, fmt, players, record
from measure import RATE, cpu_seconds, silent_gaps, stop_process
from testkit.stall_relay import StallRelay, parse_schedule, reset_after
from testkit.station import CLOCK_BASE_HZ, CLOCK_STEP_HZ, CLOCK_STEPS, Station, free_port

LEVEL = 300 / 32768  # counted as audible, for a sample's magnitude and the tone's amplitude (0.125 at full volume)
DROPOUT_S = 0.05
HOLE_S = 0.005  # silence in a pitch window: 10 periods of the clock's tone or more
FIRST_S = 30.0
STAGGER_S = 2.0
WARMUP_S = 5.0
DEFAULT_STATIONS = "burst,no-burst,every:10:1.5,random"

# The track that finds the steps: 46 ms Hann frames every 20 ms, zero-padded
# to 5.4 Hz bins, in a band wide enough for a 5 % speed error either way.
TRACK_FRAME = 2048
TRACK_HOP = 882
TRACK_FFT = 8192
TRACK_BLOCK = 512
BAND_HZ = (0.95 * CLOCK_BASE_HZ, 1.05 * (CLOCK_BASE_HZ + CLOCK_STEP_HZ * (CLOCK_STEPS - 1)))
# Frames holding one step differ by a fraction of a hertz; a frame across a
# boundary lies between two steps, so it starts no run.
SAME_STEP_HZ = 6.0
# The pitch windows: 0.5 s, kept 50 ms clear of a run's edges (a frame
# reaches 23 ms past its centre), zero-padded to 0.34 Hz bins.
PITCH_WINDOW = int(0.5 * RATE)
PITCH_MARGIN = int(0.05 * RATE)
PITCH_FFT = 1 << 17


# -- analysis of a clock recording ---------------------------------------------

def _vertex(mag, p):
    """(offset from bin p in bins, peak magnitude) of a parabola through the
    log magnitudes at p-1, p, p+1; with a Hann window that is all but exact.
    `mag` is (rows, bins) with one p per row, or one spectrum and one p."""
    rows = np.arange(len(p)) if np.ndim(p) else ()
    a, b, c = (np.log(mag[rows, p + d] if np.ndim(p) else mag[p + d]) for d in (-1, 0, 1))
    den = a - 2 * b + c
    # A flat top (den 0) only comes from silence; its peak is then p itself.
    delta = np.where(den < 0, 0.5 * (a - c) / np.where(den < 0, den, -1.0), 0.0)
    return delta, np.exp(b - 0.25 * (a - c) * delta)


def clock_track(x, start, end):
    """(frame centres as sample indices, peak frequency in the clock's band,
    its amplitude) over x[start:end]."""
    seg = np.ascontiguousarray(x[max(0, start):min(end, len(x))], dtype=np.float64)
    if len(seg) < TRACK_FRAME:
        return np.zeros(0, dtype=np.int64), np.zeros(0), np.zeros(0)
    frames = np.lib.stride_tricks.sliding_window_view(seg, TRACK_FRAME)[::TRACK_HOP]
    w = np.hanning(TRACK_FRAME)
    lo = int(BAND_HZ[0] * TRACK_FFT / RATE)
    hi = int(BAND_HZ[1] * TRACK_FFT / RATE) + 1
    hz = np.empty(len(frames))
    amp = np.empty(len(frames))
    # Block by block: a whole minute of frames at once would be ~1 GB.
    for i in range(0, len(frames), TRACK_BLOCK):
        mag = np.abs(np.fft.rfft(frames[i:i + TRACK_BLOCK] * w, TRACK_FFT, axis=1))[:, lo - 1:hi + 2] + 1e-30
        p = 1 + np.argmax(mag[:, 1:-1], axis=1)
        delta, peak = _vertex(mag, p)
        hz[i:i + len(p)] = (lo - 1 + p + delta) * RATE / TRACK_FFT
        amp[i:i + len(p)] = 2 * peak / w.sum()
    centres = max(0, start) + np.arange(len(frames)) * TRACK_HOP + TRACK_FRAME // 2
    return centres, hz, amp


def step_runs(centres, hz, amp):
    """[(first frame, last frame, median frequency)]: runs of audible frames
    that hold one frequency."""
    runs = []
    first = None
    for i in range(len(hz) + 1):
        same = (i < len(hz) and first is not None and amp[i] >= LEVEL and abs(hz[i] - hz[i - 1]) < SAME_STEP_HZ
                and abs(hz[i] - hz[first]) < SAME_STEP_HZ)
        if same:
            continue
        if first is not None and i - first >= 3:
            runs.append((first, i - 1, float(np.median(hz[first:i]))))
        first = i if i < len(hz) and amp[i] >= LEVEL else None
    return runs


def fine_frequency(x, centre, guess):
    """The frequency of the tone in the PITCH_WINDOW around `centre`, searched
    within a step's width of `guess`."""
    w = np.hanning(PITCH_WINDOW)
    seg = np.asarray(x[centre - PITCH_WINDOW // 2:centre - PITCH_WINDOW // 2 + PITCH_WINDOW], dtype=np.float64)
    lo = int((guess - CLOCK_STEP_HZ / 2) * PITCH_FFT / RATE)
    hi = int((guess + CLOCK_STEP_HZ / 2) * PITCH_FFT / RATE) + 1
    mag = np.abs(np.fft.rfft(seg * w, PITCH_FFT))[lo - 1:hi + 2] + 1e-30
    p = 1 + int(np.argmax(mag[1:-1]))
    delta, _ = _vertex(mag, p)
    return (lo - 1 + p + float(delta)) * RATE / PITCH_FFT


def step_of(hz, scale):
    k = int(round((hz / scale - CLOCK_BASE_HZ) / CLOCK_STEP_HZ))
    return min(max(k, 0), CLOCK_STEPS - 1)


def analyse(x, start, end, source_s):
    """What a recording of the clock programme shows over x[start:end]
    (start: the player's start). `source_s` is when the source's clock read
    zero, in seconds on the recording's own time line (sample / RATE).

    {'onset': first audible sample or None, 'gaps': [(sample, s)],
     'holes': how many shorter dropouts (5-50 ms) there were,
     'lags': [(sample, s behind the source)], 'pitch': relative errors
     (array), 'scale': the steady speed factor the step spacing shows}"""
    end = min(end, len(x))
    centres, hz, amp = clock_track(x, start, end)
    out = {"onset": None, "gaps": [], "holes": 0, "lags": [], "pitch": np.zeros(0), "scale": 1.0}
    hold = int(round(0.1 * RATE / TRACK_HOP))
    loud = np.flatnonzero(np.convolve(amp >= LEVEL, np.ones(hold, dtype=int), "valid") == hold)
    if not len(loud):
        return out
    # The first frame that hears the tone for 0.1 s reaches back half a frame.
    lead = max(start, int(centres[loud[0]]) - TRACK_FRAME // 2 - TRACK_HOP)
    onset = lead + int(np.argmax(np.abs(x[lead:centres[loud[0]] + TRACK_FRAME // 2]) >= LEVEL))
    out["onset"] = onset
    out["gaps"] = silent_gaps(x, onset, end, LEVEL, DROPOUT_S)

    runs = step_runs(centres, hz, amp)
    # Neighbours: nothing between them but the frames across their boundary.
    pairs = [(a, b) for a, b in zip(runs, runs[1:]) if b[0] - a[1] <= 4]
    spacing = [b[2] - a[2] for a, b in pairs if 0.5 * CLOCK_STEP_HZ < b[2] - a[2] < 1.5 * CLOCK_STEP_HZ]
    scale = float(np.median(spacing)) / CLOCK_STEP_HZ if len(spacing) >= 5 else 1.0
    out["scale"] = scale

    for a, b in pairs:
        ka, kb = step_of(a[2], scale), step_of(b[2], scale)
        if kb != (ka + 1) % CLOCK_STEPS:
            continue
        boundary = (centres[a[1]] + centres[b[0]]) / 2
        # The source starts over every CLOCK_STEPS seconds: take the cycle
        # that puts the lag between a little ahead and far behind.
        lag = (boundary / RATE - source_s - kb + 5.0) % CLOCK_STEPS - 5.0
        out["lags"].append((int(boundary), lag))

    # A dropout too short to count as a gap still puts a hole in a window,
    # which moves its peak; that is not the pitch this measures.
    holes = silent_gaps(x, onset, end, LEVEL, HOLE_S)
    out["holes"] = sum(1 for _, length in holes if length < DROPOUT_S)
    hole_spans = [(g, g + int(length * RATE)) for g, length in holes]
    errors = []
    for first, last, guess in runs:
        lo, hi = centres[first] + PITCH_MARGIN, centres[last] - PITCH_MARGIN
        if hi - lo < PITCH_WINDOW:
            continue
        centre = (lo + hi) // 2
        a, b = centre - PITCH_WINDOW // 2, centre + PITCH_WINDOW // 2
        if any(g < b and a < h for g, h in hole_spans):
            continue
        f = fine_frequency(x, centre, guess)
        ref = CLOCK_BASE_HZ + CLOCK_STEP_HZ * step_of(f, scale)
        errors.append(f / ref - 1.0)
    out["pitch"] = np.array(errors)
    return out


def pitch_figures(errors):
    """(largest, 99th percentile) of |error| in %, or (None, None)."""
    if not len(errors):
        return None, None
    e = np.abs(errors) * 100
    return float(e.max()), float(np.percentile(e, 99))


# -- a station session ---------------------------------------------------------

def station_kind(chosen, seed):
    """(label, burst, relay schedule or None) for a --stations entry."""
    if chosen in ("burst", "no-burst"):
        return chosen, chosen == "burst", None
    schedule = "random:%d" % seed if chosen == "random" else chosen
    parse_schedule(schedule)  # a wrong schedule fails before anything starts
    # A station that stalls is the real-time one, whose stalls are the
    # relay's alone; a connection that breaks meets the burst a new listener
    # gets, as from any icecast at its defaults.
    return schedule, reset_after(schedule) is not None, schedule


def keep_recording(folder, station_label, player, x):
    """Writes what a player's sink carried as a mono 16-bit WAV file, for a
    look at what the figures came from."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s-%s.wav" % (station_label.replace(":", "_"), player))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 32767 / 32768) * 32768).astype("<i2").tobytes())


def run_station(chosen, pl, pulse, minutes, seed, turn, keep=None):
    label, burst, schedule = station_kind(chosen, seed)
    st = Station(port=free_port(), burst=burst).start()
    relays = []
    entries = []
    try:
        st.start_source("clock")
        source_startup = time.monotonic() - st.source_started
        time.sleep(5)  # the server's burst buffer is full by now
        # Every recording runs before any player starts.
        order = pl[turn % len(pl):] + pl[:turn % len(pl)]
        for name, command in order:
            sink = [n for n, _ in pl].index(name)
            relay = StallRelay(st.url, schedule).start() if schedule else None
            if relay:
                relays.append(relay)
            entries.append({"name": name, "command": command(relay.url if relay else st.url), "sink": sink,
                            "rec": record(pulse, sink), "relay": relay})
        for e in entries:
            e["launched"] = time.monotonic()
            e["proc"] = subprocess.Popen(e["command"], env=pulse.env(e["sink"]), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            time.sleep(STAGGER_S)
        run_s = minutes * 60.0
        waiting = list(entries)
        while waiting:
            now = time.monotonic()
            for e in list(waiting):
                running = e["proc"].poll() is None
                if not running and "exited" not in e:
                    e["exited"] = now - e["launched"]
                if "cpu0" not in e and now - e["launched"] >= WARMUP_S:
                    # A child not waited for keeps its /proc entry, so this
                    # read cannot fail after poll() said "running".
                    e["cpu0"] = (cpu_seconds(e["proc"].pid), now) if running else None
                if now - e["launched"] >= run_s + 0.5:
                    e["cpu1"] = (cpu_seconds(e["proc"].pid), now) if running else None
                    stop_process(e["proc"])
                    waiting.remove(e)
            time.sleep(0.1)
    finally:
        for e in entries:
            stop_process(e.get("proc"))
            e["rec"].stop()
        for relay in relays:
            relay.stop()
        st.stop()

    rows = []
    for e in entries:
        rec = e["rec"]
        x = rec.samples()
        start, end = rec.index_at(e["launched"]), rec.index_at(e["launched"] + minutes * 60.0)
        r = analyse(x, start, end, st.source_started - rec.time_of(0))
        if keep:
            keep_recording(keep, label, e["name"], x[start:end])
        row = {"player": e["name"], "station": label, "turn": turn, "startup": None, "exited": e.get("exited"),
               "source_startup": source_startup}
        if e.get("cpu0") and e.get("cpu1"):
            row["cpu"] = (e["cpu1"][0] - e["cpu0"][0]) * 60.0 / (e["cpu1"][1] - e["cpu0"][1])
        if r["onset"] is not None:
            onset = r["onset"]
            row["startup"] = rec.time_of(onset) - e["launched"]
            split = onset + int(FIRST_S * RATE)
            row["gaps"] = [(rec.time_of(i) - e["launched"], length) for i, length in r["gaps"]]
            row["gaps_first"] = [g for i, g in r["gaps"] if i < split]
            row["gaps_after"] = [g for i, g in r["gaps"] if i >= split]
            row["after_s"] = max(0.0, (end - split) / RATE)
        lags = [(rec.time_of(i) - e["launched"], lag) for i, lag in r["lags"]]
        row["lags"] = lags
        row["lag_1"] = lag_near(lags, 60.0)
        row["lag_end"] = lag_near(lags, minutes * 60.0)
        row["lag_max"] = max((lag for _, lag in lags), default=None)
        if e["relay"]:
            row["connections"] = e["relay"].connections
        breaks = row.get("connections", 1) - 1
        if reset_after(label) is not None and breaks > 0 and len(lags) >= 2 and "gaps" in row:
            silence = sum(length for at, length in row["gaps"] if lags[0][0] <= at <= lags[-1][0])
            row["skipped"] = (lags[0][1] + silence - lags[-1][1]) / breaks
        row["pitch_max"], row["pitch_p99"] = pitch_figures(r["pitch"])
        row["windows"] = len(r["pitch"])
        row["holes"] = r["holes"]
        row["scale"] = r["scale"]
        rows.append(row)
        print_detail(row)
    return rows


def lag_near(lags, t, within=5.0):
    """The last lag measured in the `within` seconds up to t."""
    seen = [lag for at, lag in lags if t - within <= at <= t]
    return seen[-1] if seen else None


def print_detail(row):
    gaps = row.get("gaps") or []
    shown = " ".join("%.1f s/%.0f ms" % (at, length * 1000) for at, length in gaps[:12])
    more = " +%d" % (len(gaps) - 12) if len(gaps) > 12 else ""
    print("  %-15s %-14s start=%s exited=%s cpu=%s lag 1 min=%s end=%s max=%s connections=%s skipped per break=%s "
          "pitch max/p99=%s/%s %% "
          "(%d windows, scale %+.3f %%) dropouts under 50 ms: %d; gaps: %s%s" % (
              row["player"], row["station"], fmt(row["startup"]), fmt(row["exited"]), fmt(row.get("cpu")),
              fmt(row["lag_1"]), fmt(row["lag_end"]), fmt(row["lag_max"]), row.get("connections", "-"),
              fmt(row.get("skipped")), fmt3(row["pitch_max"]),
              fmt3(row["pitch_p99"]), row["windows"], (row["scale"] - 1) * 100, row["holes"], shown or "none", more),
          flush=True)


# -- reporting -----------------------------------------------------------------

def fmt3(v, digits=3):
    return "-" if v is None else "%.*f" % (digits, v)


def gaps_text(gaps, per=None):
    """'count (silence in s)', or the same as a rate per `per` seconds of playback."""
    if gaps is None:
        return "-"
    n, total = float(len(gaps)), float(sum(gaps))
    if per is not None:
        if per[0] <= 0:
            return "-"
        n, total = n * per[1] / per[0], total * per[1] / per[0]
        return "%.1f (%.1f s)" % (n, total)
    return "%d (%.1f s)" % (n, total)


def table(rows, minutes):
    header = ["player", "station", "start s", "gaps first 30 s (silence)", "gaps per 5 min after 30 s (silence)",
              "longest gap ms", "dropouts 5-50 ms", "lag 1 min s"]
    if minutes > 1:
        header.append("lag %g min s" % minutes)
    header += ["max lag s", "conn", "skipped per break s", "cpu s/min", "pitch max %", "pitch p99 %"]
    out = []
    for r in rows:
        gaps = [length for _, length in r.get("gaps", [])]
        line = [r["player"], r["station"], fmt(r["startup"]),
                gaps_text(r.get("gaps_first")),
                gaps_text(r.get("gaps_after"), (r.get("after_s", 0.0), 300.0)) if "gaps_after" in r else "-",
                "%.0f" % (max(gaps) * 1000) if gaps else "-", fmt(r["holes"] if "gaps" in r else None),
                fmt(r["lag_1"])]
        if minutes > 1:
            line.append(fmt(r["lag_end"]))
        line += [fmt(r["lag_max"]), str(r.get("connections", "-")), fmt(r.get("skipped")), fmt(r.get("cpu")),
                 fmt3(r["pitch_max"]), fmt3(r["pitch_p99"])]
        if r["exited"] is not None:
            line[2] += " (exited at %.0f s)" % r["exited"]
        out.append(line)
    return header, out


def markdown(header, lines):
    text = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    text += ["| " + " | ".join(str(c) for c in line) + " |" for line in lines]
    return "\n".join(text)


# -- self-check ------------------------------------------------------------------

def clock_signal(seconds, source_s, audible_from, scale=1.0):
    """The clock programme as a listener hears it from `audible_from` on when
    the source's zero is at `source_s`, played `scale` times too fast (pitch
    and tempo both), over noise of about one least significant bit as the
    sink has."""
    t = np.arange(int(seconds * RATE)) / RATE
    u = np.mod(scale * (t - source_s), CLOCK_STEPS)
    k = np.floor(u)
    phase = CLOCK_BASE_HZ * u + CLOCK_STEP_HZ * (k * (k - 1) / 2 + k * (u - k))
    noise = np.random.default_rng(1).normal(0, 1 / 32768, len(t))
    return (0.125 * np.sin(2 * np.pi * phase) * (t >= audible_from) + noise).astype(np.float32)


def capture_station(seconds):
    """`seconds` of the clock station, decoded by GStreamer straight off the
    socket, as mono 16-bit samples."""
    st = Station(port=free_port(), burst=False).start()
    proc = None
    try:
        st.start_source("clock")
        proc = subprocess.Popen(
            ["gst-launch-1.0", "-q", "souphttpsrc", "location=" + st.url, "!", "decodebin", "!", "audioconvert",
             "!", "audioresample", "!", "audio/x-raw,format=S16LE,rate=%d,channels=1" % RATE, "!", "fdsink", "fd=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        want = int(seconds * RATE) * 2
        data = bytearray()
        timer = threading.Timer(seconds + 20, proc.kill)
        timer.start()
        while len(data) < want:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                break
            data += chunk
        timer.cancel()
    finally:
        stop_process(proc)
        st.stop()
    return bytes(data[:len(data) // 2 * 2])


def through_pitch(raw, prop):
    """Raw mono 16-bit samples through GStreamer's soundtouch element `pitch`
    with `prop` set (rate=1.03: a plain resampling; tempo=0.98: slower with
    the pitch kept)."""
    return subprocess.run(
        ["gst-launch-1.0", "-q", "fdsrc", "fd=0", "!", "rawaudioparse", "format=pcm", "pcm-format=s16le",
         "sample-rate=%d" % RATE, "num-channels=1", "!", "audioconvert", "!", "pitch", prop, "!", "audioconvert",
         "!", "audio/x-raw,format=S16LE,rate=%d,channels=1" % RATE, "!", "fdsink", "fd=1"],
        input=raw, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=120).stdout


def self_check():
    """The analysis on signals whose answers are known. Exits 1 when one is wrong."""
    failed = []

    def check(what, ok, text):
        print("  %-4s %-48s %s" % ("ok" if ok else "FAIL", what, text), flush=True)
        if not ok:
            failed.append(what)

    print("synthetic clock, 60 s, heard 2.345 s behind from 1.0 s on, gaps of 80 and 300 ms at 20 and 41 s:")
    lag, source_s = 2.345, 0.3
    x = clock_signal(60, source_s + lag, 1.0)
    for at, length in ((20.0, 0.08), (41.0, 0.3)):
        x[int(at * RATE):int((at + length) * RATE)] = 0.0
    r = analyse(x, 0, len(x), source_s)
    check("onset", r["onset"] is not None and abs(r["onset"] / RATE - 1.0) < 0.005,
          "%s s (1.000)" % fmt3(None if r["onset"] is None else r["onset"] / RATE))
    check("gaps", [round(g, 2) for _, g in r["gaps"]] == [0.08, 0.3],
          " ".join("%.3f s/%.0f ms" % (i / RATE, g * 1000) for i, g in r["gaps"]))
    lags = [v for _, v in r["lags"]]
    check("lag", len(lags) > 40 and max(abs(v - lag) for v in lags) < 0.03,
          "%d steps, %.3f-%.3f s (%.3f)" % (len(lags), min(lags, default=0), max(lags, default=0), lag))
    big, p99 = pitch_figures(r["pitch"])
    check("pitch of the exact clock", big is not None and big < 0.01,
          "max %s %%, p99 %s %% over %d windows" % (fmt3(big, 4), fmt3(p99, 4), len(r["pitch"])))
    x = clock_signal(60, source_s + lag, 1.0, scale=1.03)
    r = analyse(x, 0, len(x), source_s)
    big, p99 = pitch_figures(r["pitch"])
    check("pitch of the clock resampled by 3 %", p99 is not None and 2.9 < p99 < 3.1,
          "max %s %%, p99 %s %% over %d windows" % (fmt3(big, 4), fmt3(p99, 4), len(r["pitch"])))

    seconds = 40
    print("the station (mp3 from icecast2), %d s decoded by GStreamer off the socket:" % seconds)
    raw = capture_station(seconds)
    for what, data, low, high in (("plain", raw, None, 0.02),
                                  ("resampled by 3 % (pitch rate=1.03)", through_pitch(raw, "rate=1.03"), 2.9, 3.1),
                                  ("2 % slower, pitch kept (pitch tempo=0.98)", through_pitch(raw, "tempo=0.98"),
                                   None, None)):
        x = np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768.0
        r = analyse(x, 0, len(x), 0.0)
        big, p99 = pitch_figures(r["pitch"])
        text = "%.1f s, max %s %%, p99 %s %% over %d windows, scale %+.3f %%" % (
            len(x) / RATE, fmt3(big, 4), fmt3(p99, 4), len(r["pitch"]), (r["scale"] - 1) * 100)
        if high is None:
            print("  info %-48s %s" % (what, text))
        else:
            check(what, p99 is not None and len(r["pitch"]) >= seconds / 2 and (low or 0) <= p99 < high
                  and big < high + (0.1 if low else 0.0), text)
    print("self-check: %s" % ("all as expected" if not failed else "FAILED: " + ", ".join(failed)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", help="path of the rj_media_probe executable")
    parser.add_argument("--before", metavar="PROBE",
                        help="another build's rj_media_probe, played side by side as 'rj_media_probe before'")
    parser.add_argument("--minutes", type=float, default=5.0, help="playback per player and station")
    parser.add_argument("--only", help="comma-separated player names to run")
    parser.add_argument("--stations", default=DEFAULT_STATIONS,
                        help="comma-separated: burst, no-burst, every:PERIOD:LENGTH, random, random:SEED, reset:PERIOD")
    parser.add_argument("--seed", type=int, help="seed of the random stalls (default: a new one, printed)")
    parser.add_argument("--out", help="also write the table here, as Markdown")
    parser.add_argument("--keep", metavar="DIR", help="keep each player's recording there as a WAV file")
    parser.add_argument("--self-check", action="store_true", help="check the analysis on known signals and exit")
    args = parser.parse_args()

    if args.self_check:
        return self_check()
    if not args.probe:
        parser.error("--probe is needed (or --self-check)")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 1000000)
    stations = [s for s in args.stations.split(",") if s]
    try:
        for chosen in stations:
            station_kind(chosen, seed)
    except ValueError as error:
        parser.error(str(error))
    pl = players(args.probe)
    if args.before:
        before = os.path.abspath(args.before)
        pl.insert(1, ("rj_media_probe before", lambda url: [before, url, "--volume", "100"]))
    if args.only:
        wanted = args.only.split(",")
        pl = [p for p in pl if p[0] in wanted]
    print("seed %d; %g min per player and station; stations %s" % (seed, args.minutes, ", ".join(stations)),
          flush=True)

    began = time.monotonic()
    rows = []
    pulse = Pulse(len(pl))
    try:
        for turn, chosen in enumerate(stations):
            print("station %s" % station_kind(chosen, seed)[0], flush=True)
            rows += run_station(chosen, pl, pulse, args.minutes, seed, turn, args.keep)
    finally:
        pulse.stop()

    rows.sort(key=lambda r: ([n for n, _ in pl].index(r["player"]), r["turn"]))
    header, lines = table(rows, args.minutes)
    startups = sorted({"%s %.2f s" % (r["station"], r["source_startup"]) for r in rows})
    note = ("%g min per player and station, players started %.0f s apart; random stalls with seed %d; "
            "%.0f s in all, load average %.2f at the end. Lags count from the source's process start, which "
            "took until its mount answered: %s." % (args.minutes, STAGGER_S, seed, time.monotonic() - began,
                                                    os.getloadavg()[0], ", ".join(startups)))
    text = markdown(header, lines) + "\n\n" + note + "\n"
    print("\n" + text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
