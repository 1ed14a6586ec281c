#!/usr/bin/python3
"""What the stretcher (scaletempo) costs on its own, for the settings the
margin keeper can give it: CPU seconds per minute of audio, played 4 %
slower, over pink noise (16-bit stereo, 44.1 kHz, 100 ms blocks) read from a
file, against the same pipeline at the station's tempo, where scaletempo
passes audio through untouched. The best of several passes per setting,
interleaved, so that a busy moment of the machine does not count.

  tools/bench/run stretcher_cost.py [--seconds 200] [--passes 5]

Nothing here asserts; it prints what it measured.
"""

import argparse
import os
import subprocess
import tempfile
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

# (stride, search, overlap) in ms: scaletempo's own, the keeper's starting
# and settled ones (policy::stretcherStarting, policy::stretcherSettled), and
# the strides in between.
SETTINGS = [(30, 14, 6), (10, 5, 2), (75, 14, 6), (100, 14, 6), (150, 14, 6), (100, 10, 6), (100, 14, 4)]
TEMPO = 0.96


def make_noise(path, seconds):
    blocks = int(seconds * 10)
    subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", "wave=pink-noise", "num-buffers=%d" % blocks,
                    "samplesperbuffer=4410", "!", "audio/x-raw,format=S16LE,rate=44100,channels=2", "!",
                    "filesink", "location=" + path], check=True)


def cpu_per_minute(path, seconds, setting, tempo):
    stride, search, overlap = setting
    pipeline = Gst.parse_launch(
        "filesrc location=%s blocksize=17640 ! rawaudioparse pcm-format=s16le sample-rate=44100 num-channels=2 "
        "! scaletempo stride=%d search=%d overlap=%f ! fakesink sync=false"
        % (path, stride, search, overlap / stride))
    pipeline.set_state(Gst.State.PAUSED)
    pipeline.get_state(Gst.CLOCK_TIME_NONE)
    if tempo != 1.0:
        pipeline.seek(tempo, Gst.Format.TIME, Gst.SeekFlags.FLUSH, Gst.SeekType.SET, 0, Gst.SeekType.NONE, -1)
        pipeline.get_state(Gst.CLOCK_TIME_NONE)
    start = time.process_time()
    pipeline.set_state(Gst.State.PLAYING)
    pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    spent = time.process_time() - start
    pipeline.set_state(Gst.State.NULL)
    return spent / seconds * 60


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=200.0, help="audio per pass")
    parser.add_argument("--passes", type=int, default=5)
    args = parser.parse_args()
    Gst.init(None)
    with tempfile.TemporaryDirectory() as scratch:
        noise = os.path.join(scratch, "noise.raw")
        make_noise(noise, args.seconds)
        cases = [((30, 14, 6), 1.0)] + [(setting, TEMPO) for setting in SETTINGS]
        best = {case: float("inf") for case in cases}
        for _ in range(args.passes):
            for case in cases:
                best[case] = min(best[case], cpu_per_minute(noise, args.seconds, *case))
    passthrough = best[cases[0]]
    print("CPU s per minute of audio, scaletempo alone (the pipeline at tempo 1.0 subtracted: %.4f)" % passthrough)
    for (stride, search, overlap), tempo in cases[1:]:
        print("  stride %3d ms, search %2d ms, overlap %d ms, tempo %.2f: %.3f"
              % (stride, search, overlap, tempo, best[((stride, search, overlap), tempo)] - passthrough))


if __name__ == "__main__":
    main()
