#!/usr/bin/python3
"""Benchmarks the whole program, RadioJutrozorPro, side by side with three
command-line players (gst-play-1.0, mpv, mpg123) and a bare Qt window.

One run starts its own Xvfb, its own PulseAudio with a null sink (recorded
from its monitor) and an icecast station on 127.0.0.1:5000 (the address the
program is built for) playing a steady 2,500 Hz tone, and measures:

  1. process start to the first audible sample of the stream, with the
     server's burst on connect and without it (median and range of several
     runs). The tone is found by its frequency, so the program's start-up
     jingle does not count;
  2. CPU seconds per minute of steady playback (utime + stime), and for the
     program also with the station's source stopped (window and its 10 Hz
     status panel, no playback);
  3. peak resident memory (VmHWM);
  4. dropouts: silent gaps of 50 ms or more in the recorded tone;
  5. process start to the main window mapped and painted, next to a bare Qt
     window of the same size that paints one colour;
  6. the CPU cost of a burst of mouse moves over the four buttons, beyond the
     program's idle rate;
  7. recovery: the station's source stops for 10 s and comes back; the time
     from its return to the tone audible again, and how many requests the
     player made meanwhile (icecast refuses each with 404).

Nothing here asserts: it prints what it measured, and --out writes it as a
Markdown table. The numbers depend on the machine and on what else runs on it.

Usage:
  tools/bench/run bench_program.py [--quick]
        [--executable PATH] [--compare PATH [--compare-label TEXT]]
        [--bare-window PATH] [--out FILE] [--wait-port SECONDS]

--compare runs a second build of the program (another commit's, say) as one
more column in the same run, with every measure the program has, so a change
is judged against its before under the same load. Both must be built for
127.0.0.1.

It runs inside a session bus (tools/bench/run starts one), as on a desktop:
without one, the program's toolkit and GIO start a bus of their own on every
start-up.

The bare window is the target rj_bare_window (tools/bench/bare_window.cmake),
looked for in <build>/tools/bench/ next to the executable's build.
"""

import argparse
import datetime
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from measure import (Recorder, cpu_seconds, peak_rss_mib, port_busy, silent_gaps, stop_process,
                     summary, tone_onset, tone_present, wait_port_free)
from testkit.station import Station, StationError
from testkit.audio import PulseServer
from testkit.display import Xvfb
from testkit.x11 import Screen

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

PORT = 5000
URL = "http://127.0.0.1:%d/" % PORT
PROGRAMME = "high-tone"
TONE_HZ = 2500.0
TONE_LEVEL = 0.003           # peak amplitude of the tone that counts as audible (about -50 dBFS)
SILENCE_LEVEL = 0.002        # no sample reaching this is silence
MIN_GAP_S = 0.05

MAIN_TITLE = "Zizodovi Kamenolug - Radio Jutrozor"
BARE_TITLE = "Bare Qt window"
PAINT_POINT = (400, 579)     # the skin's plain margin below the bottom bar
PAINT_RGB = (225, 211, 202)
PAINT_TOLERANCE = 16

BUTTON_SIZE = (145, 47)
BUTTONS = [("Internet", (646, 225)), ("Sound", (646, 407)), ("Info", (646, 454)), ("Exit", (646, 501))]
BARE_POINT = (600, 400)      # the centre photograph: no control, the bare window

PROGRAM = "RadioJutrozorPro"
BARE = "bare Qt window"


class Settings:
    def __init__(self, quick):
        self.repeats = 2 if quick else 5
        self.startup_limit = 15.0 if quick else 20.0
        self.warm_up = 3.0 if quick else 5.0
        self.window = 15.0 if quick else 60.0
        self.outage = 10.0
        self.recovery_limit = 10.0 if quick else 20.0
        self.moves = 500 if quick else 2000
        self.move_pause = 0.002


def log(*args):
    print("[%s]" % datetime.datetime.now().strftime("%H:%M:%S"), *args, flush=True)


class Terminated(Exception):
    pass


def _terminate(signum, _frame):
    raise Terminated("signal %d" % signum)


class Player:
    def __init__(self, name, argv, has_window=False):
        self.name = name
        self.argv = argv
        self.has_window = has_window


class Bench:
    def __init__(self, args, settings):
        self.args = args
        self.s = settings
        self.workdir = tempfile.mkdtemp(prefix="rj-bench-program-")
        self.xvfb = self.pulse = self.screen = self.station = None
        self.env = None
        self.results = {}

    # -- peers ----------------------------------------------------------------
    def start_peers(self):
        self.xvfb = Xvfb().start()
        self.screen = Screen(self.xvfb.display)
        self.pulse = PulseServer().start()
        self.env = dict(os.environ, **self.xvfb.env, **self.pulse.env)
        self.env["HOME"] = os.path.join(self.workdir, "home")
        os.makedirs(self.env["HOME"], exist_ok=True)

    def start_station(self, burst):
        self.stop_station()
        deadline = time.monotonic() + self.args.wait_port
        while True:
            if not wait_port_free(PORT, max(0.0, deadline - time.monotonic()), say=log):
                raise StationError("127.0.0.1:%d stayed busy for %.0f s; not benchmarking"
                                   % (PORT, self.args.wait_port))
            try:
                self.station = Station(port=PORT, burst=burst).start()
                break
            except StationError:
                # Someone took the port between the look and the start.
                if not port_busy(PORT) or time.monotonic() >= deadline:
                    raise
        self.start_source()

    def start_source(self):
        # A source that icecast refuses in its first moments is tried again.
        for attempt in range(3):
            try:
                self.station.start_source(PROGRAMME)
                return
            except StationError as error:
                if attempt == 2:
                    raise
                log("  the station's source did not start (%s); trying again" % str(error).splitlines()[0])
                time.sleep(1.0)

    def stop_station(self):
        if self.station is not None:
            self.station.stop()
            self.station = None

    def stop_peers(self):
        self.stop_station()
        if self.pulse:
            self.pulse.stop()
        if self.screen:
            self.screen.close()
        if self.xvfb:
            self.xvfb.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    # -- one process -----------------------------------------------------------
    def launch(self, player, tag):
        err = open(os.path.join(self.workdir, "%s-%s.log" % (player.name, tag)), "wb")
        t0 = time.monotonic()
        proc = subprocess.Popen(player.argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        return proc, t0

    def stderr_tail(self, player, tag):
        try:
            with open(os.path.join(self.workdir, "%s-%s.log" % (player.name, tag)), "rb") as f:
                return f.read()[-600:].decode(errors="replace").strip()
        except OSError:
            return ""

    def record(self):
        rec = Recorder(self.pulse.env).wait_started()
        time.sleep(0.2)
        return rec

    def painted(self, title):
        window = self.screen.windows().get(title)
        if window is None:
            return None, False
        try:
            x, y, _, _ = self.screen.geometry(window)
            rgb = self.screen.pixel(x + PAINT_POINT[0], y + PAINT_POINT[1])
        except Exception:  # the window may be changing under the query
            return window, False
        return window, all(abs(a - b) <= PAINT_TOLERANCE for a, b in zip(rgb, PAINT_RGB))

    def wait_painted(self, title, proc, t0, limit):
        """(mapped s, painted s) after t0, polling the X server; None for what
        did not happen within `limit`."""
        mapped = painted = None
        while time.monotonic() - t0 < limit and proc.poll() is None:
            window, done = self.painted(title)
            now = time.monotonic() - t0
            if window is not None and mapped is None:
                mapped = now
            if done:
                return mapped, now
            time.sleep(0.003)
        return mapped, painted

    # -- 1 and 5: start-up -------------------------------------------------------
    def run_startup(self, player, burst, rep):
        tag = "start-%s-%d" % ("burst" if burst else "noburst", rep)
        rec = self.record()
        proc, t0 = self.launch(player, tag)
        out = {"audible": None, "mapped": None, "painted": None}
        try:
            if player.has_window:
                out["mapped"], out["painted"] = self.wait_painted(MAIN_TITLE, proc, t0, self.s.startup_limit)
            while time.monotonic() - t0 < self.s.startup_limit and proc.poll() is None:
                if tone_present(rec, TONE_HZ, TONE_LEVEL):
                    break
                time.sleep(0.1)
            time.sleep(0.3)
        finally:
            exited = proc.poll()
            stop_process(proc)
            rec.stop()
        samples = rec.samples()
        onset = tone_onset(samples, TONE_HZ, start=rec.index_at(t0), level=TONE_LEVEL)
        if onset is not None:
            out["audible"] = rec.time_of(onset) - t0
        elif exited is not None:
            log("  %s exited with %s and played nothing: %s" % (player.name, exited, self.stderr_tail(player, tag)))
        return out

    def run_bare(self, rep):
        bare = Player(BARE, [self.args.bare_window], has_window=True)
        proc, t0 = self.launch(bare, "paint-%d" % rep)
        try:
            return self.wait_painted(BARE_TITLE, proc, t0, self.s.startup_limit)
        finally:
            stop_process(proc)

    # -- 2, 3, 4 and 7: steady playback and recovery --------------------------------
    def run_steady(self, player):
        s = self.s
        rec = self.record()
        proc, t0 = self.launch(player, "steady")
        out = {"cpu_per_min": None, "peak_rss": None, "gaps": None, "window_s": s.window,
               "recovery": None, "recovery_note": None, "outage_requests": None}
        try:
            while time.monotonic() - t0 < s.startup_limit and proc.poll() is None:
                if tone_present(rec, TONE_HZ, TONE_LEVEL):
                    break
                time.sleep(0.1)
            else:
                log("  %s: no tone within %.0f s (%s); skipped: %s"
                    % (player.name, s.startup_limit, "exited" if proc.poll() is not None else "running",
                       self.stderr_tail(player, "steady")))
                return out
            time.sleep(s.warm_up)
            cpu_a, t_a = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(s.window)
            cpu_b, t_b = cpu_seconds(proc.pid), time.monotonic()
            out["peak_rss"] = peak_rss_mib(proc.pid)
            out["cpu_per_min"] = (cpu_b - cpu_a) * 60.0 / (t_b - t_a)
            samples = rec.samples()
            out["gaps"] = silent_gaps(samples, rec.index_at(t_a), rec.index_at(t_b), SILENCE_LEVEL, MIN_GAP_S)

            refused_before = self.station.answered(404, players_only=True)
            self.station.stop_source()
            time.sleep(s.outage)
            self.start_source()
            back = time.monotonic()  # the mount has been seen live again
            # icecast answers 404 while the mount is away: each is one request
            # of the player's during the outage.
            out["outage_requests"] = self.station.answered(404, players_only=True) - refused_before
            while time.monotonic() - back < s.recovery_limit and proc.poll() is None:
                if tone_present(rec, TONE_HZ, TONE_LEVEL):
                    time.sleep(0.3)
                    break
                time.sleep(0.1)
            samples = rec.samples()
            onset = tone_onset(samples, TONE_HZ, start=rec.index_at(back), level=TONE_LEVEL)
            if onset is not None:
                out["recovery"] = rec.time_of(onset) - back
            elif proc.poll() is not None:
                out["recovery_note"] = "none (the player exited)"
            else:
                out["recovery_note"] = "none within %.0f s" % s.recovery_limit
        finally:
            stop_process(proc)
            rec.stop()
        return out

    # -- 2 and 6: the program without playback, and a mouse burst ---------------------
    def run_idle(self, player):
        s = self.s
        self.station.stop_source()
        proc, t0 = self.launch(player, "idle")
        out = {"cpu_per_min": None, "peak_rss": None, "burst_cost": None, "burst_s": None}
        try:
            mapped, painted = self.wait_painted(MAIN_TITLE, proc, t0, s.startup_limit)
            if painted is None:
                log("  %s: no painted window within %.0f s: %s"
                    % (player.name, s.startup_limit, self.stderr_tail(player, "idle")))
                return out
            window = self.screen.windows()[MAIN_TITLE]
            time.sleep(s.warm_up)
            cpu_a, t_a = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(s.window)
            cpu_b, t_b = cpu_seconds(proc.pid), time.monotonic()
            rate = (cpu_b - cpu_a) / (t_b - t_a)
            out["cpu_per_min"] = rate * 60.0
            out["peak_rss"] = peak_rss_mib(proc.pid)

            gx, gy, _, _ = self.screen.geometry(window)
            command = ["xdotool"]
            path = self.mouse_path()
            for i in range(s.moves):
                x, y = path[i % len(path)]
                command += ["mousemove", str(gx + x), str(gy + y), "sleep", str(s.move_pause)]
            cpu_a, t_a = cpu_seconds(proc.pid), time.monotonic()
            subprocess.run(command, env=dict(os.environ, DISPLAY=self.xvfb.display), check=True,
                           timeout=120, stdout=subprocess.DEVNULL)
            out["burst_s"] = time.monotonic() - t_a
            time.sleep(0.5)  # let the program finish what the burst queued
            cpu_b, t_b = cpu_seconds(proc.pid), time.monotonic()
            out["burst_cost"] = (cpu_b - cpu_a) - rate * (t_b - t_a)
            if proc.poll() is not None:
                log("  %s exited during the mouse burst" % player.name)
        finally:
            stop_process(proc)
            self.start_source()
        return out

    @staticmethod
    def mouse_path():
        """Points that take the pointer into each button and out to the bare
        window again, so every move changes which picture is lit."""
        w, h = BUTTON_SIZE
        points = []
        for _name, (x, y) in BUTTONS:
            points.append((x + w // 2, y + h // 2))
            points.append((BARE_POINT[0], y + h // 2))
        return points

    # -- the whole run ------------------------------------------------------------
    def run(self, players):
        s = self.s
        start = {(p.name, burst): [] for p in players for burst in (True, False)}
        paint = {p.name: [] for p in players if p.has_window}
        paint[BARE] = []
        for burst in (True, False):
            self.start_station(burst)
            if burst:
                # One unmeasured start of each, so that every measured one
                # finds the same warm file cache and GStreamer registry.
                for player in players:
                    self.run_startup(player, burst, -1)
                if self.args.bare_window:
                    self.run_bare(-1)
            label = "burst on connect" if burst else "no burst"
            for rep in range(s.repeats):
                for player in players:
                    out = self.run_startup(player, burst, rep)
                    start[(player.name, burst)].append(out["audible"])
                    if player.has_window:
                        paint[player.name].append((out["mapped"], out["painted"]))
                    log("start-up (%s) %d/%d %-16s audible %s%s" % (
                        label, rep + 1, s.repeats, player.name, fmt_s(out["audible"]),
                        "  mapped %s painted %s" % (fmt_s(out["mapped"]), fmt_s(out["painted"]))
                        if player.has_window else ""))
                if self.args.bare_window:
                    mapped, painted = self.run_bare(rep)
                    paint[BARE].append((mapped, painted))
                    log("first paint %d/%d %-16s mapped %s painted %s" % (
                        rep + 1, s.repeats, BARE, fmt_s(mapped), fmt_s(painted)))
            if burst:
                steady = {}
                for player in players:
                    log("steady playback: %s (%.0f s warm-up, %.0f s window, %.0f s outage)"
                        % (player.name, s.warm_up, s.window, s.outage))
                    steady[player.name] = self.run_steady(player)
                    log("  %s" % describe(steady[player.name]))
                idle = {}
                for program in (p for p in players if p.has_window):
                    log("%s without playback: %.0f s window, then %d mouse moves"
                        % (program.name, s.window, s.moves))
                    idle[program.name] = self.run_idle(program)
                    log("  %s" % describe(idle[program.name]))
        self.stop_station()
        return {"start": start, "paint": paint, "steady": steady, "idle": idle}


# -- reporting ------------------------------------------------------------------------
def fmt_s(v):
    return "-" if v is None else "%.3f s" % v


def describe(d):
    def one(v):
        if isinstance(v, float):
            return "%.3f" % v
        if isinstance(v, list):  # silent gaps: their lengths
            return "[%s]" % ", ".join("%.0f ms" % (1000.0 * length) for _start, length in v)
        return str(v)
    return ", ".join("%s=%s" % (k, one(v)) for k, v in d.items())


def cell_summary(values, limit, digits=2):
    got = summary(values)
    if got is None:
        return "none within %.0f s" % limit
    median, low, high, n = got
    text = "%.*f (%.*f-%.*f)" % (digits, median, digits, low, digits, high)
    if n < len(values):
        text += ", %d of %d" % (n, len(values))
    return text


def table(results, players, s, have_bare):
    names = [p.name for p in players]
    columns = names + ([BARE] if have_bare else [])
    rows = []

    def row(label, cells):
        rows.append("| %s | %s |" % (label, " | ".join(cells.get(c, "-") for c in columns)))

    for burst in (True, False):
        row("Start to first audible stream sample, %s, s: median (range)"
            % ("burst on connect" if burst else "no burst"),
            {n: cell_summary(results["start"][(n, burst)], s.startup_limit) for n in names})
    paint = results["paint"]
    for i, what in ((0, "mapped"), (1, "painted"), ):
        cells = {}
        for who in paint:
            if paint[who]:
                cells[who] = cell_summary([p[i] for p in paint[who]], s.startup_limit, 3)
        row("Start to window %s on screen, s: median (range)" % what, cells)

    steady, idle = results["steady"], results["idle"]
    row("CPU s per minute of playback",
        {n: "%.2f" % steady[n]["cpu_per_min"] for n in names if steady[n]["cpu_per_min"] is not None})
    row("CPU s per minute, source stopped (window and ticks only)",
        {n: "%.2f" % i["cpu_per_min"] for n, i in idle.items() if i["cpu_per_min"] is not None})
    memory = {n: "%.0f" % steady[n]["peak_rss"] for n in names if steady[n]["peak_rss"] is not None}
    for n, i in idle.items():
        if i["peak_rss"] is not None and n in memory:
            memory[n] += " (%.0f without playback)" % i["peak_rss"]
    row("Peak resident memory (VmHWM), MiB", memory)
    gaps = {}
    for n in names:
        found = steady[n]["gaps"]
        if found is not None:
            gaps[n] = "%d" % len(found)
            if found:
                gaps[n] += " (longest %.0f ms)" % (1000.0 * max(length for _start, length in found))
    row("Silent gaps >= 50 ms in %.0f s of playback" % s.window, gaps)
    bursts = {n: i for n, i in idle.items() if i["burst_cost"] is not None}
    if bursts:
        burst_s = statistics.median(i["burst_s"] for i in bursts.values())
        row("CPU s for %d mouse moves in and out of the buttons (one per %.1f ms, %.1f s in all), beyond idle"
            % (s.moves, burst_s * 1000.0 / s.moves, burst_s),
            {n: "%.3f" % i["burst_cost"] for n, i in bursts.items()})
    row("Back to audible after a %.0f s outage of the source, s" % s.outage,
        {n: ("%.2f" % steady[n]["recovery"]) if steady[n]["recovery"] is not None
         else (steady[n]["recovery_note"] or "-") for n in names})
    row("Requests the station refused during that outage",
        {n: "%d" % steady[n]["outage_requests"] for n in names if steady[n]["outage_requests"] is not None})

    head = "| Measure | %s |" % " | ".join(columns)
    rule = "|---|" + "---|" * len(columns)
    return "\n".join([head, rule] + rows)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer repetitions and shorter windows (a smoke run)")
    parser.add_argument("--executable", default=os.environ.get("RJ_EXECUTABLE") or
                        os.path.join(ROOT, "build", "app", "RadioJutrozorPro"))
    parser.add_argument("--compare", metavar="PATH",
                        help="another build of the program, measured as one more column")
    parser.add_argument("--compare-label", default="RadioJutrozorPro before",
                        help="that column's heading")
    parser.add_argument("--bare-window", default=None,
                        help="the rj_bare_window executable (default: <build>/tools/bench/rj_bare_window)")
    parser.add_argument("--out", help="write the results as a Markdown table to this file")
    parser.add_argument("--wait-port", type=float, default=600.0,
                        help="how long to wait for 127.0.0.1:5000 to be free (s)")
    args = parser.parse_args(argv)

    args.executable = os.path.abspath(args.executable)
    if not os.access(args.executable, os.X_OK):
        print("bench_program: no executable at %s (build it, or pass --executable)" % args.executable,
              file=sys.stderr)
        return 2
    if args.bare_window is None:
        build = os.path.dirname(os.path.dirname(args.executable))
        args.bare_window = os.path.join(build, "tools", "bench", "rj_bare_window")
    if not os.access(args.bare_window, os.X_OK):
        log("no bare window at %s (target rj_bare_window); its column is left out" % args.bare_window)
        args.bare_window = None
    else:
        args.bare_window = os.path.abspath(args.bare_window)

    players = [Player(PROGRAM, [args.executable], has_window=True)]
    if args.compare:
        args.compare = os.path.abspath(args.compare)
        if not os.access(args.compare, os.X_OK):
            print("bench_program: no executable at %s to compare with" % args.compare, file=sys.stderr)
            return 2
        players.append(Player(args.compare_label, [args.compare], has_window=True))
    anchors = [("gst-play-1.0", ["gst-play-1.0", "--no-interactive", "-q", URL]),
               ("mpv", ["mpv", "--no-config", "--no-video", "--really-quiet", "--ao=pulse", URL]),
               ("mpg123", ["mpg123", "-q", "-o", "pulse", URL])]
    for name, argv_ in anchors:
        if shutil.which(argv_[0]):
            players.append(Player(name, argv_))
        else:
            log("%s is not installed (tools/setup.sh installs it); its column is left out" % name)

    settings = Settings(args.quick)
    if not wait_port_free(PORT, args.wait_port, say=log):
        print("bench_program: 127.0.0.1:%d is still busy after %.0f s (end-to-end tests or a demo station?); "
              "run the benchmark when it is free" % (PORT, args.wait_port), file=sys.stderr)
        return 3

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, _terminate)
    began = time.monotonic()
    bench = Bench(args, settings)
    try:
        bench.start_peers()
        results = bench.run(players)
    except (Terminated, StationError) as error:
        print("bench_program: stopped: %s" % error, file=sys.stderr)
        return 1
    finally:
        bench.stop_peers()

    load = os.getloadavg()
    text = table(results, players, settings, args.bare_window is not None)
    note = ("%s run, %d start-ups per player and station mode, on %d CPUs, load average %.2f at the end; "
            "%.0f s in all. Tone: %.0f Hz, mp3 128 kbit/s from icecast2 on 127.0.0.1:%d."
            % ("Quick" if args.quick else "Full", settings.repeats, os.cpu_count(), load[0],
               time.monotonic() - began, TONE_HZ, PORT))
    print("\n" + text + "\n\n" + note)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text + "\n\n" + note + "\n")
        log("wrote %s" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
