#!/usr/bin/python3
"""How long a click on Sound takes to be heard: from the click to the
stream's tone falling silent (Sound - OFF) and to its coming back (Sound -
ON), on the recording of the sound server's null sink.

The real executable plays the local icecast station (a 2,500 Hz tone, with
burst on connect) under Xvfb, on PulseAudio or on PipeWire with WirePlumber
(`--pipewire`); after the jingle has ended, Sound is clicked `--cycles`
times off and on, 1.5 s apart. A click counts as heard at the first 30 ms
window of the recording where the tone is below 2 % of its level before
(off) or back above half of it (on). What the program holds in front of the
sound server, and what the server holds, decide both figures.

  tools/bench/run sound_click.py [--pipewire] [--cycles N]

Nothing here asserts; it prints what it measured.
"""

import argparse
import os
import statistics
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

os.environ.setdefault("RJ_EXECUTABLE", os.path.join(ROOT, "build", "app", "RadioJutrozorPro"))

from testkit.audio import PipeWireServer  # noqa: E402
from testkit.player_run import JINGLE_ENDS, SOUND, STREAM_HZ, PlayerRun  # noqa: E402

APART = 1.5               # between clicks


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pipewire", action="store_true", help="PipeWire with WirePlumber instead of PulseAudio")
    parser.add_argument("--cycles", type=int, default=6)
    args = parser.parse_args(argv)

    server = PipeWireServer() if args.pipewire else None
    if server:
        server.start()
    clicks = []
    try:
        with PlayerRun(sound=server) as run:
            time.sleep(max(0.0, run.started_at + JINGLE_ENDS - run.now()))
            reference_at = run.now() - 1.0
            for _ in range(args.cycles):
                for muting in (True, False):
                    clicks.append((muting, run.now()))
                    run.click(*SOUND)
                    time.sleep(APART)
            sound = run.stop_recording()
    finally:
        if server:
            server.stop()

    reference = sound.band(reference_at, reference_at + 1.0, STREAM_HZ, width=60)
    print("%s, tone level %.4f before the first click" % ("PipeWire" if args.pipewire else "PulseAudio", reference))
    for muting in (True, False):
        delays = [sound.heard_after(at, muting, reference, APART) for m, at in clicks if m == muting]
        shown = ["-" if d is None else "%.2f" % d for d in delays]
        found = [d for d in delays if d is not None]
        print("  Sound - %s heard after, s: %s (median %s)"
              % ("OFF" if muting else "ON", " ".join(shown),
                 "%.2f" % statistics.median(found) if found else "-"))


if __name__ == "__main__":
    main()
