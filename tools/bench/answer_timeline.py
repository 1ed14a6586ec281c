#!/usr/bin/python3
"""Where a player's start-up time goes: a relay between the players and an
icecast station timestamps each player's request, the station's head and its
first audio byte, and the player's null-sink monitor gives the first audible
sample of the tone.

For each player, medians over the repetitions (seconds from process start):

  request   the request reaches the relay
  head      the station's answer head passes the relay
  audio     the first audio byte passes the relay
  audible   the tone is heard (measure.tone_onset)

and the two spans that matter: request -> audio (the station's part) and
audio -> audible (the player's own).

--busy N starts N busy loops (`sh -c 'while :; do :; done'`, normal
priority) for the whole run, as a compile or a browser takes the cores, and
keeps each player HOLES_S seconds past its first audible sample: the
holes of HOLE_MIN_S or more in the stream's tone from there on
(measure.tone_holes, which the program's jingle does not fill) are printed
per start-up and counted per player. `--busy 0` counts them on an idle
machine.

The relay listens on 127.0.0.1:5000, the address the program is built for,
and the station on 5001; tools/bench/run runs it in a private network
namespace:

  tools/bench/run answer_timeline.py [--no-burst] [--reps 6] [--compare PATH] [--busy N]

Nothing here asserts; it prints what it measured.
"""

import argparse
import os
import socket
import statistics
import subprocess
import threading
import time

from measure import Recorder, stop_process, tone_holes, tone_onset, tone_present
from testkit.station import Station
from testkit.audio import PulseServer
from testkit.display import Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

RELAY_PORT = 5000
STATION_PORT = 5001
URL = "http://127.0.0.1:%d/" % RELAY_PORT
TONE_HZ = 2500.0
TONE_LEVEL = 0.003
HOLES_S = 6.0           # with --busy: how long after the first audible sample holes are looked for
HOLE_MIN_S = 0.02


class Relay:
    """Forwards each connection to the station and notes, for the connection
    of the current round only, when its request, head and first audio passed."""

    def __init__(self):
        self.stamps = {}
        self._round = 0
        self._server = socket.create_server(("127.0.0.1", RELAY_PORT))
        threading.Thread(target=self._accept, daemon=True).start()

    def next_round(self):
        self._round += 1
        self.stamps = {}

    def _accept(self):
        while True:
            client, _ = self._server.accept()
            threading.Thread(target=self._serve, args=(client, self._round), daemon=True).start()

    def _mark(self, round_, key):
        if round_ == self._round:
            self.stamps.setdefault(key, time.monotonic())

    def _serve(self, client, round_):
        try:
            request = client.recv(65536)
            self._mark(round_, "request")
            upstream = socket.create_connection(("127.0.0.1", STATION_PORT))
            upstream.sendall(request.replace(b":%d" % RELAY_PORT, b":%d" % STATION_PORT))
            threading.Thread(target=self._pipe, args=(client, upstream), daemon=True).start()
            head = b""  # None once the head has passed
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                if head is None:
                    self._mark(round_, "audio")
                else:
                    head += data
                    end = head.find(b"\r\n\r\n")
                    if end >= 0:
                        self._mark(round_, "head")
                        if len(head) > end + 4:
                            self._mark(round_, "audio")
                        head = None
                client.sendall(data)
        except OSError:
            pass
        finally:
            client.close()

    @staticmethod
    def _pipe(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        finally:
            target.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--no-burst", action="store_true", help="the station sends no burst on connect")
    parser.add_argument("--reps", type=int, default=6)
    parser.add_argument("--executable", default=os.path.join(ROOT, "build", "app", "RadioJutrozorPro"))
    parser.add_argument("--probe", default=os.path.join(ROOT, "build", "tools", "bench", "rj_media_probe"))
    parser.add_argument("--compare", metavar="PATH", help="another build of the program, in the same rounds")
    parser.add_argument("--busy", type=int, metavar="N",
                        help="N busy loops through the run; holes in the first %.0f s of sound are counted" % HOLES_S)
    args = parser.parse_args(argv)

    players = [("RadioJutrozorPro", [args.executable])]
    if args.compare:
        players.append(("compared build", [args.compare]))
    players += [("rj_media_probe", [args.probe, URL]), ("mpg123", ["mpg123", "-q", "-o", "pulse", URL])]
    display, pulse = Xvfb().start(), PulseServer().start()
    station = Station(port=STATION_PORT, burst=not args.no_burst)
    env = dict(os.environ, **display.env, **pulse.env)
    results = {name: [] for name, _ in players}
    holes = {name: [] for name, _ in players}
    busy = []
    try:
        for _ in range(args.busy or 0):
            busy.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        station.start()
        station.start_source("high-tone")
        time.sleep(3)
        relay = Relay()
        for rep in range(args.reps):
            for name, argv_ in players:
                relay.next_round()
                recorder = Recorder(env).wait_started()
                t0 = time.monotonic()
                proc = subprocess.Popen(argv_, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.2)
                if args.busy is not None:
                    while time.monotonic() - t0 < 10.0 and not tone_present(recorder, TONE_HZ, TONE_LEVEL):
                        time.sleep(0.1)
                    time.sleep(HOLES_S + 0.3)
                stop_process(proc)
                recorder.stop()
                samples = recorder.samples()
                onset = tone_onset(samples, TONE_HZ, start=recorder.index_at(t0), level=TONE_LEVEL)
                row = [relay.stamps[k] - t0 if k in relay.stamps else None for k in ("request", "head", "audio")]
                row.append(recorder.time_of(onset) - t0 if onset is not None else None)
                found = ""
                if args.busy is not None and onset is not None:
                    heard = tone_holes(samples, TONE_HZ, onset, onset + int(HOLES_S * recorder.rate),
                                       min_hole_s=HOLE_MIN_S)
                    holes[name].append(heard)
                    found = "  holes: %s" % (", ".join(
                        "%.0f ms at %.2f s" % (1000.0 * length, (at - onset) / recorder.rate) for at, length in heard)
                        or "none")
                print("%-17s %s%s" % (name, "  ".join("-" if v is None else "%.3f" % v for v in row), found),
                      flush=True)
                if None not in row:
                    results[name].append(row)
                time.sleep(0.4)
    finally:
        station.stop()
        pulse.stop()
        display.stop()
        for loop in busy:
            stop_process(loop)

    print("\nmedians over %d start-ups, %s (s from process start)" % (args.reps, "no burst" if args.no_burst else "burst"))
    print("%-17s %8s %8s %8s %8s   %15s %15s" % ("player", "request", "head", "audio", "audible",
                                                "request->audio", "audio->audible"))
    for name, rows in results.items():
        if not rows:
            print("%-17s no complete start-up" % name)
            continue
        med = [statistics.median(r[i] for r in rows) for i in range(4)]
        print("%-17s %8.3f %8.3f %8.3f %8.3f   %15.3f %15.3f" % (
            name, *med, statistics.median(r[2] - r[0] for r in rows), statistics.median(r[3] - r[2] for r in rows)))

    if args.busy is not None:
        print("\nholes of %.0f ms or more in the first %.0f s after the first audible sample, %d busy loop%s"
              % (1000.0 * HOLE_MIN_S, HOLES_S, args.busy, "" if args.busy == 1 else "s"))
        print("%-17s %8s %15s %8s %12s" % ("player", "starts", "with a hole", "holes", "longest ms"))
        for name, per_start in holes.items():
            lengths = [length for heard in per_start for _at, length in heard]
            print("%-17s %8d %15d %8d %12s" % (name, len(per_start), sum(1 for heard in per_start if heard),
                                               len(lengths), "%.0f" % (1000.0 * max(lengths)) if lengths else "-"))


if __name__ == "__main__":
    main()
