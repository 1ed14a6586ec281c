#!/usr/bin/python3
"""Benchmarks the media engine (rj_media_probe) side by side with gst-play-1.0.

Everything runs on loopback with its own PulseAudio (null sink, recorded from
its monitor) and its own icecast station playing a 440 Hz tone:

  * start-up: process start to the first audible sample, with and without the
    server's burst on connect;
  * CPU seconds per minute of playback and peak RSS;
  * dropouts: silent gaps of 50 ms or more in the recorded tone;
  * recovery: the station's source stops for 10 s, then returns; time from
    its return to audible sound again.

Usage: bench_media.py --probe BUILD/tools/bench/rj_media_probe [--seconds 60]
"""

import argparse
import array
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import station  # noqa: E402

RATE = 44100
THRESHOLD = 300  # 16-bit sample magnitude counted as audible


class Pulse:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="rj-bench-pulse-")
        os.makedirs(self.dir + "/home")
        os.makedirs(self.dir + "/run", mode=0o700)
        env = dict(os.environ, HOME=self.dir + "/home", XDG_RUNTIME_DIR=self.dir + "/run")
        env.pop("PULSE_SERVER", None)
        self.server = "unix:" + self.dir + "/native"
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
             "--load=module-null-sink sink_name=rj_null rate=44100 channels=2",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.dir + "/native"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["pactl", "info"], env=self.env(), capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("pulseaudio did not come up")

    def env(self):
        return dict(os.environ, PULSE_SERVER=self.server)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


class Recorder:
    """parec of the null sink's monitor, mono 16-bit, with the wall time of its first sample."""

    def __init__(self, pulse):
        self.proc = subprocess.Popen(["parec", "-d", "rj_null.monitor", "--raw", "--format=s16le",
                                      "--rate=%d" % RATE, "--channels=1", "--latency-msec=10"],
                                     env=pulse.env(), stdout=subprocess.PIPE)
        self.started = None  # wall time of sample 0, set when the first data arrives
        self.data = bytearray()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read(4096)
            if not chunk:
                return
            if self.started is None:
                self.started = time.monotonic() - len(chunk) / 2 / RATE
            self.data += chunk

    def samples(self):
        a = array.array("h")
        a.frombytes(bytes(self.data[:len(self.data) // 2 * 2]))
        return a

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.thread.join(5)


def first_audible(samples, start=0):
    for i in range(start, len(samples)):
        if abs(samples[i]) > THRESHOLD:
            return i
    return None


def dropouts(samples, start, min_gap=int(0.05 * RATE)):
    gaps, run = 0, 0
    for i in range(start, len(samples)):
        if abs(samples[i]) <= THRESHOLD:
            run += 1
        else:
            if run >= min_gap:
                gaps += 1
            run = 0
    return gaps


def cpu_and_rss(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                rss = int(line.split()[1]) // 1024
    return cpu, rss


def run_player(name, command, pulse, burst, seconds, outage):
    with station.Station(port=station.free_port(), burst=burst) as st:
        st.start_source("tone")
        rec = Recorder(pulse)
        deadline = time.monotonic() + 5
        while rec.started is None and time.monotonic() < deadline:
            time.sleep(0.05)
        if rec.started is None:
            raise RuntimeError("parec delivered nothing")
        time.sleep(0.3)
        launched = time.monotonic()
        player = subprocess.Popen(command + [st.url], env=pulse.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            time.sleep(seconds)
            cpu, rss = cpu_and_rss(player.pid)
            samples = rec.samples()
            first = first_audible(samples)
            startup = None if first is None else rec.started + first / RATE - launched
            drops = None if first is None else dropouts(samples, first + RATE // 2)
            recovery = None
            if outage:
                st.stop_source()
                time.sleep(10)
                before = len(rec.samples())
                st.start_source("tone")
                back = time.monotonic()
                time.sleep(15)
                samples = rec.samples()
                again = first_audible(samples, before + int((back - rec.started) * RATE) - before)
                if again is not None:
                    recovery = rec.started + again / RATE - back
        finally:
            player.terminate()
            try:
                player.wait(5)
            except subprocess.TimeoutExpired:
                player.kill()
            rec.stop()
    return {"player": name, "burst": burst, "startup_s": startup, "cpu_s_per_min": cpu * 60.0 / seconds,
            "peak_rss_mb": rss, "dropouts": drops, "recovery_s": recovery}


def fmt(v):
    return "-" if v is None else ("%.2f" % v if isinstance(v, float) else str(v))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--probe", required=True, help="path of the rj_media_probe executable")
    parser.add_argument("--seconds", type=int, default=60, help="playback time per run")
    args = parser.parse_args()

    players = [("rj_media_probe", [os.path.abspath(args.probe)])]
    if shutil.which("gst-play-1.0"):
        players.append(("gst-play-1.0", ["gst-play-1.0", "--no-interactive", "-q"]))
    if shutil.which("mpv"):
        players.append(("mpv", ["mpv", "--no-video", "--really-quiet"]))

    pulse = Pulse()
    try:
        rows = []
        for name, command in players:
            for burst in (True, False):
                rows.append(run_player(name, command, pulse, burst, args.seconds, outage=not burst))
                print(rows[-1], flush=True)
    finally:
        pulse.stop()
    keys = ["player", "burst", "startup_s", "cpu_s_per_min", "peak_rss_mb", "dropouts", "recovery_s"]
    print("\n" + " | ".join(keys))
    for row in rows:
        print(" | ".join(fmt(row[k]) for k in keys))
    return 0


if __name__ == "__main__":
    sys.exit(main())
