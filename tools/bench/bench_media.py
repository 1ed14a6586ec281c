#!/usr/bin/python3
"""Benchmarks the media engine (rj_media_probe) side by side with gst-play-1.0,
mpv and mpg123, all in one run, on loopback.

Every player plays to a null sink of its own in one private PulseAudio, and
each sink's monitor is recorded (measure.Recorder); the stations are icecast2
with ffmpeg sending a 440 Hz tone (testkit.station). "Audible" is the onset
of that tone in the sink (measure.tone_onset: its amplitude holds 300/32768
or more for 0.1 s; the onset is where it first reaches half its steady
level). Measured:

  startup    process start to audible, with the server's burst on connect
             and without it; players are started one at a time so they never
             compete for the processor;
  cpu        CPU seconds per minute of steady playback (after a 5 s warm-up)
  rss        peak resident memory (VmHWM)
  dropouts   silent gaps (50 ms or more with no sample reaching 300/32768,
             measure.silent_gaps) in the first minute after audible
  recovery   the station's source stops for 10 s (then, later, 120 s) and
             returns; time from the moment its mount answers again to
             audible ("exited" when the player gave up).

The steady and outage sessions run every player at once, each against a
station with and one without burst.

  tools/bench/run bench_media.py --probe BUILD/tools/bench/rj_media_probe [--reps 3]
  tools/bench/run bench_media.py --probe ... --soak 10
        # memory of the engine over 10 minutes with a title change every 5 s

The first station listens on --port (5000) when it is free, else on a free
port; the others always on free ports.
"""

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

from testkit import station  # noqa: E402
from testkit.audio import PulseServer  # noqa: E402
from measure import (RATE, Recorder, cpu_seconds, peak_rss_mib, rss_mib, silent_gaps, stop_process,  # noqa: E402
                     tone_onset, tone_present)
from measure import summary as measure_summary  # noqa: E402

TONE_HZ = 440.0
LEVEL = 300 / 32768  # counted as audible, for the tone's amplitude and a sample's magnitude (the tone peaks near 0.12)
DROPOUT_S = 0.05
STARTUP_TIMEOUT_S = 8.0


class Pulse:
    """The tests' own PulseAudio (tests/testkit/audio.py) with one null sink
    per player, rj_sink0..N-1, each recorded on its monitor."""

    def __init__(self, sinks):
        self.server = PulseServer().start()
        try:
            for i in range(sinks):
                self.server.add_sink("rj_sink%d" % i)
        except Exception:
            self.server.stop()
            raise

    def env(self, sink):
        # libpulse clients (pulsesink, mpv, mpg123) play to the sink PULSE_SINK names.
        return {**os.environ, **self.server.env, "PULSE_SINK": "rj_sink%d" % sink}

    def stop(self):
        self.server.stop()


def record(pulse, sink):
    return Recorder(pulse.env(sink), device="rj_sink%d.monitor" % sink).wait_started()


def onset_index(rec, samples, t, until=None):
    """Index in `samples` (all of `rec` so far) of the tone's onset at or after
    monotonic time `t` (and before `until`), or None."""
    end = None if until is None else rec.index_at(until)
    return tone_onset(samples, TONE_HZ, start=rec.index_at(t), end=end, level=LEVEL)


def mount_answers(st):
    """True when the station's mount answers 200 right now."""
    try:
        with socket.create_connection((st.host, st.port), timeout=1) as s:
            s.sendall(b"GET /stream HTTP/1.0\r\nHost: localhost\r\n\r\n")
            s.settimeout(1)
            return s.recv(12).split(b" ")[1:2] == [b"200"]
    except (OSError, IndexError):
        return False


def restart_source(st):
    """Starts the source again; returns the time of the first request its mount
    answered with 200, polled every 20 ms alongside station.start_source()."""
    live = []
    done = threading.Event()

    def poll():
        while not done.is_set():
            sent = time.monotonic()
            if mount_answers(st):
                live.append(sent)
                return
            time.sleep(0.02)

    poller = threading.Thread(target=poll, daemon=True)
    poller.start()
    st.start_source("tone")
    poller.join(3)
    done.set()
    return live[0] if live else time.monotonic()


def open_station(burst, port):
    if port and not station.port_in_use(port):
        try:
            return station.Station(port=port, burst=burst).start()
        except station.StationError:
            pass
    return station.Station(port=station.free_port(), burst=burst).start()


def players(probe):
    # The address comes first for rj_media_probe; last for the others.
    found = [("rj_media_probe", lambda url: [os.path.abspath(probe), url, "--volume", "100"])]
    # The anchors at their defaults, with the same sound output as the engine.
    anchors = [
        ("gst-play-1.0", ["gst-play-1.0", "--no-interactive", "-q"]),
        ("mpv", ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse"]),
        ("mpg123", ["mpg123", "-q", "-o", "pulse"]),
    ]
    for name, command in anchors:
        if shutil.which(command[0]):
            found.append((name, lambda url, command=command: command + [url]))
        else:
            print("note: %s is not installed; left out" % command[0], file=sys.stderr)
    return found


# -- start-up ------------------------------------------------------------------

def wait_silent(rec, seconds=0.3, timeout=5.0):
    """Until the last `seconds` of the sink hold no sample reaching LEVEL, so
    the next start-up is not timed from the previous player's tail."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        tail = rec.samples(seconds)
        if len(tail) >= int(seconds * RATE) and float(np.max(np.abs(tail))) < LEVEL:
            return
        time.sleep(0.05)


def startup_runs(pl, pulse, burst, reps, port):
    """One player at a time against one station; rotates the order every round."""
    results = {name: [] for name, _ in pl}
    st = open_station(burst, port)
    try:
        st.start_source("tone")
        time.sleep(5)  # the server's burst buffer is full by now
        for rep in range(reps):
            order = pl[rep % len(pl):] + pl[:rep % len(pl)]
            for name, command in order:
                # A recording per start-up keeps the onset search short.
                rec = record(pulse, 0)
                found = None
                try:
                    wait_silent(rec)
                    launched = time.monotonic()
                    player = subprocess.Popen(command(st.url), env=pulse.env(0), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                    try:
                        while time.monotonic() - launched < STARTUP_TIMEOUT_S and player.poll() is None:
                            time.sleep(0.05)
                            if tone_present(rec, TONE_HZ, LEVEL):
                                time.sleep(0.3)  # the onset is placed against the steady level after it
                                break
                    finally:
                        stop_process(player)
                    i = onset_index(rec, rec.samples(), launched)
                    if i is not None:
                        found = rec.time_of(i) - launched
                finally:
                    rec.stop()
                results[name].append(found)
                print("  startup %-15s burst=%-5s %s" % (name, burst, fmt(found)), flush=True)
    finally:
        st.stop()
    return results


# -- steady playback and outages ------------------------------------------------

class Session:
    """Every player at once, each on its own sink, against one station."""

    def __init__(self, pl, pulse, first_sink, st):
        self.st = st
        self.entries = []
        try:
            for k, (name, command) in enumerate(pl):
                sink = first_sink + k
                rec = record(pulse, sink)
                self.entries.append({"name": name, "rec": rec, "proc": None, "launched": time.monotonic()})
                self.entries[-1]["proc"] = subprocess.Popen(command(st.url), env=pulse.env(sink),
                                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except Exception:
            self.stop()
            raise

    def stop(self):
        for e in self.entries:
            stop_process(e["proc"])
            e["rec"].stop()


def session_runs(pl, pulse, seconds, outages, port):
    """Two stations (burst and none) at once; after the steady minute the
    sources stop for each outage in turn."""
    rows = []
    stations, sessions = [], []
    try:
        for k, burst in enumerate((True, False)):
            st = open_station(burst, port if k == 0 else 0)
            stations.append(st)
            st.start_source("tone")
        time.sleep(5)
        for k, st in enumerate(stations):
            sessions.append(Session(pl, pulse, k * len(pl), st))
        time.sleep(5)
        # A child that has not been waited for keeps its /proc entry, so
        # reading after poll() said "running" cannot fail.
        for s in sessions:
            for e in s.entries:
                e["cpu0"] = cpu_seconds(e["proc"].pid) if e["proc"].poll() is None else None
                e["t0"] = time.monotonic()
        time.sleep(seconds)
        # Every reading first, then the analysis, so that no player's window
        # grows by the time the others' analysis takes.
        for s in sessions:
            for e in s.entries:
                e["t1"] = time.monotonic()
                running = e["proc"].poll() is None
                e["cpu1"] = cpu_seconds(e["proc"].pid) if running else None
                e["hwm"] = peak_rss_mib(e["proc"].pid) if running else None
        for s, st in zip(sessions, stations):
            for e in s.entries:
                rec = e["rec"]
                samples = rec.samples()
                first = onset_index(rec, samples, e["launched"], until=e["t1"])
                row = {"player": e["name"], "burst": st.burst, "cpu": None, "rss": e["hwm"], "dropouts": None,
                       "recovery": {}}
                if e["cpu0"] is not None and e["cpu1"] is not None:
                    row["cpu"] = (e["cpu1"] - e["cpu0"]) * 60.0 / (e["t1"] - e["t0"])
                if first is not None:
                    gaps = silent_gaps(samples, first, first + seconds * RATE, LEVEL, DROPOUT_S)
                    row["dropouts"] = len(gaps)
                    row["gaps"] = ["%.2f s (%.0f ms)" % ((at - first) / RATE, length * 1000) for at, length in gaps]
                e["row"] = row
                rows.append(row)
        for outage in outages:
            for st in stations:
                st.stop_source()
            time.sleep(outage)
            back = {}
            for st in stations:
                back[id(st)] = restart_source(st)
            time.sleep(15)
            for s, st in zip(sessions, stations):
                for e in s.entries:
                    rec = e["rec"]
                    i = onset_index(rec, rec.samples(), back[id(st)])
                    if i is not None:
                        e["row"]["recovery"][outage] = rec.time_of(i) - back[id(st)]
                    else:
                        e["row"]["recovery"][outage] = "exited" if e["proc"].poll() is not None else None
        for s in sessions:
            for e in s.entries:
                hwm = peak_rss_mib(e["proc"].pid) if e["proc"].poll() is None else None
                if hwm is not None:
                    e["row"]["rss"] = max(e["row"]["rss"] or 0, hwm)
    finally:
        for s in sessions:
            s.stop()
        for st in stations:
            st.stop()
    for row in rows:
        print("  session %-15s burst=%-5s cpu=%s rss=%s dropouts=%s %s recovery=%s" % (
            row["player"], row["burst"], fmt(row["cpu"]), fmt(row["rss"]), fmt(row["dropouts"]),
            " ".join(row.get("gaps", [])), {k: fmt(v) for k, v in row["recovery"].items()}), flush=True)
    return rows


# -- soak --------------------------------------------------------------------

def soak(probe, minutes, port, title_period=5.0, sample_period=10.0, warmup_s=60.0):
    pulse = Pulse(1)
    st = None
    proc = None
    try:
        st = open_station(True, port)
        st.start_source("tone")
        out = tempfile.TemporaryFile()
        proc = subprocess.Popen([os.path.abspath(probe), st.url, "--volume", "100"], env=pulse.env(0),
                                stdout=out, stderr=subprocess.DEVNULL)
        start = time.monotonic()
        next_title, next_sample, n = start, start, 0
        series = []
        while time.monotonic() - start < minutes * 60:
            now = time.monotonic()
            if now >= next_title:
                n += 1
                st.set_title("Soak title %d" % n)
                next_title += title_period
            if now >= next_sample:
                rss = rss_mib(proc.pid) if proc.poll() is None else None
                if rss is None:
                    print("  the engine exited with %s after %.0f s" % (proc.wait(), now - start), flush=True)
                    break
                series.append((now - start, rss))
                print("  %6.0f s  rss %.1f MiB" % (now - start, rss), flush=True)
                next_sample += sample_period
            time.sleep(max(0.0, min(next_title, next_sample) - time.monotonic()))
        out.seek(0)
        seen = set(re.findall(rb"Soak title \d+", out.read()))
    finally:
        stop_process(proc)
        if st:
            st.stop()
        pulse.stop()
    after = [(t, r) for t, r in series if t >= warmup_s]
    print("\nsoak: %d title changes sent, %d distinct titles shown by the engine" % (n, len(seen)))
    if len(after) < 2:
        print("soak: fewer than two memory samples after the %.0f s warm-up; no slope" % warmup_s)
        return 0
    mt = statistics.fmean(t for t, _ in after)
    mr = statistics.fmean(r for _, r in after)
    slope = sum((t - mt) * (r - mr) for t, r in after) / sum((t - mt) ** 2 for t, _ in after)
    print("soak: rss after warm-up %.1f MiB -> %.1f MiB (min %.1f, max %.1f); slope %.1f KiB/min over %.0f s"
          % (after[0][1], after[-1][1], min(r for _, r in after), max(r for _, r in after), slope * 1024 * 60,
             after[-1][0] - after[0][0]))
    return 0


# -- reporting ---------------------------------------------------------------

def fmt(v):
    if v is None:
        return "-"
    if isinstance(v, float):
        return "%.2f" % v
    return str(v)


def summary(values, digits=2):
    """median [min-max] of the numbers; counts what was missing or gave up."""
    nums = [v for v in values if isinstance(v, (int, float))]
    other = [v for v in values if not isinstance(v, (int, float))]
    if not nums:
        return ", ".join(sorted({"-" if v is None else str(v) for v in other})) or "-"
    median, low, high, count = measure_summary(nums)
    f = "%%.%df" % digits
    text = f % median
    if count > 1:
        text += (" [" + f + "-" + f + "]") % (low, high)
    if other:
        text += " (%d x %s)" % (len(other), "/".join(sorted({"-" if v is None else str(v) for v in other})))
    return text


def print_table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    print("\n" + title)
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    for r in rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="path of the rj_media_probe executable")
    parser.add_argument("--reps", type=int, default=3, help="steady/outage sessions")
    parser.add_argument("--startup-reps", type=int, default=5, help="start-ups per player and burst mode")
    parser.add_argument("--seconds", type=int, default=60, help="steady playback per session")
    parser.add_argument("--outages", default="10,120", help="outage lengths in seconds, comma-separated")
    parser.add_argument("--port", type=int, default=5000, help="first station's port when free")
    parser.add_argument("--only", help="comma-separated player names to run")
    parser.add_argument("--skip-startup", action="store_true")
    parser.add_argument("--skip-sessions", action="store_true")
    parser.add_argument("--soak", type=float, metavar="MINUTES",
                        help="instead: the engine alone with a title change every 5 s, RSS every 10 s")
    args = parser.parse_args()

    if args.soak:
        return soak(args.probe, args.soak, args.port)

    pl = players(args.probe)
    if args.only:
        wanted = args.only.split(",")
        pl = [p for p in pl if p[0] in wanted]
    outages = [int(x) for x in args.outages.split(",") if x]
    pulse = Pulse(2 * len(pl))
    try:
        startup = {}
        if not args.skip_startup:
            for burst in (True, False):
                startup[burst] = startup_runs(pl, pulse, burst, args.startup_reps, args.port)
        sessions = []
        if not args.skip_sessions:
            for rep in range(args.reps):
                print("session %d" % (rep + 1), flush=True)
                sessions += session_runs(pl, pulse, args.seconds, outages, args.port)
    finally:
        pulse.stop()

    print("\nmedian [min-max] over repetitions; startup over %d, sessions over %d" % (args.startup_reps, args.reps))
    if startup:
        print_table("start-up: process start to audible tone (s)", ["player", "burst", "no burst"],
                    [[name, summary(startup[True][name]), summary(startup[False][name])] for name, _ in pl])
    if sessions:
        header = ["player", "station", "cpu s/min", "peak rss MiB", "dropouts/60 s"] + \
            ["recovery %d s (s)" % o for o in outages]
        table = []
        for name, _ in pl:
            for burst in (True, False):
                rs = [r for r in sessions if r["player"] == name and r["burst"] == burst]
                table.append([name, "burst" if burst else "no burst", summary([r["cpu"] for r in rs], 3),
                              summary([r["rss"] for r in rs], 1), summary([r["dropouts"] for r in rs], 0)]
                             + [summary([r["recovery"].get(o) for r in rs]) for o in outages])
        print_table("steady playback (%d s) and outages" % args.seconds, header, table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
