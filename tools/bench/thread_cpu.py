#!/usr/bin/python3
"""Where a player's CPU goes in steady playback: each thread's CPU time and
how often it is scheduled (wake-ups), over the same window, player after
player, from /proc.

Each player plays the local icecast station (127.0.0.1:5000, a 2,500 Hz
tone, with or without burst on connect) into a PulseAudio null sink, under
Xvfb; after `--warm-up` seconds its threads are read for `--seconds`. On a
station without burst the program grows its margin during the first minute
or so, so that run shows the cost while the tempo is stretched; `--then`
adds a later window in the same run of each player, for the cost once the
margin has grown.

  tools/bench/run thread_cpu.py [--no-burst [--then 110]] [--compare PATH]

Nothing here asserts; it prints what it measured.
"""

import argparse
import os
import subprocess
import sys
import time

from measure import stop_process
from testkit.station import Station
from testkit.audio import PulseServer
from testkit.display import Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

PORT = 5000
URL = "http://127.0.0.1:%d/" % PORT


def threads_of(pid):
    """{tid: (name, seconds on CPU, times scheduled)} from schedstat."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                run_ns, _wait_ns, slices = (int(v) for v in f.read().split())
        except OSError:
            continue  # the thread ended meanwhile
        out[tid] = (name, run_ns / 1e9, slices)
    return out


def report(label, before, after, span):
    rows = []
    for tid, (thread, cpu, slices) in after.items():
        if tid in before:
            rows.append((thread, (cpu - before[tid][1]) * 60 / span, (slices - before[tid][2]) / span))
    rows.sort(key=lambda r: -r[1])
    print("%s: %.3f CPU s/min in all" % (label, sum(r[1] for r in rows)))
    for thread, cpu, wakeups in rows:
        if cpu >= 0.001 or wakeups >= 1:
            print("  %-18s %6.3f CPU s/min  %6.1f wake-ups/s" % (thread, cpu, wakeups))
    sys.stdout.flush()


def measure(name, argv, env, windows):
    """Reads the player's threads over each (start, seconds) window, the
    starts counted from the player's launch."""
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    launched = time.monotonic()
    try:
        for start, seconds in windows:
            time.sleep(max(0.0, launched + start - time.monotonic()))
            before, t0 = threads_of(proc.pid), time.monotonic()
            time.sleep(seconds)
            after, t1 = threads_of(proc.pid), time.monotonic()
            label = name if len(windows) == 1 else "%s, from %gs" % (name, start)
            report(label, before, after, t1 - t0)
    finally:
        stop_process(proc)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--no-burst", action="store_true", help="the station sends no burst on connect")
    parser.add_argument("--warm-up", type=float, default=6.0)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--then", type=float, metavar="START",
                        help="a second window from this many seconds after launch, in the same run of each "
                             "player: on a station without burst, once the margin has grown")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--executable", default=os.path.join(ROOT, "build", "app", "RadioJutrozorPro"))
    parser.add_argument("--compare", metavar="PATH", help="another build of the program, in the same rounds")
    args = parser.parse_args(argv)

    players = [("RadioJutrozorPro", [args.executable])]
    if args.compare:
        players.append(("compared build", [args.compare]))
    players.append(("mpg123", ["mpg123", "-q", "-o", "pulse", URL]))
    display, pulse = Xvfb().start(), PulseServer().start()
    station = Station(port=PORT, burst=not args.no_burst)
    env = dict(os.environ, **display.env, **pulse.env)
    try:
        station.start()
        station.start_source("high-tone")
        # icecast bursts what it holds of the source, up to 64 KiB (4 s of
        # the tone): a source younger than that would make the first player
        # grow its margin, and stretch, through the whole window.
        time.sleep(5)
        for round_ in range(args.rounds):
            print("-- round %d, %s" % (round_ + 1, "no burst" if args.no_burst else "burst"))
            for name, player in players:
                windows = [(args.warm_up, args.seconds)]
                if args.then is not None:
                    windows.append((args.then, args.seconds))
                measure(name, player, env, windows)
    finally:
        station.stop()
        pulse.stop()
        display.stop()


if __name__ == "__main__":
    main()
