#!/usr/bin/python3
"""A local internet radio station on loopback: icecast2 plus an ffmpeg source.

Used by the tests (as a module) and by the run command (as a program):

    PYTHONPATH=tests /usr/bin/python3 -m testkit.station demo --port 5000

serves a demo programme with changing titles at http://127.0.0.1:5000/ until
SIGTERM or SIGINT. Every run has its own directory, configuration and
passwords; nothing is left behind.
"""

import argparse
import base64
import os
import pwd
import grp
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

ICECAST = shutil.which("icecast2") or "/usr/bin/icecast2"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"

# A simple programme that sounds like music rather than a test signal: an
# arpeggio over a I-vi-IV-V chord progression with a soft pad. Every note and
# chord fades to zero at its boundary, so frequency changes do not click.
_ROOT = "if(eq(mod(floor(t/2),4),0),0,if(eq(mod(floor(t/2),4),1),-3,if(eq(mod(floor(t/2),4),2),-7,-5)))"
_THIRD = "if(eq(mod(floor(t/2),4),1),3,4)"
_STEP = "if(eq(mod(floor(t*4),3),0),0,if(eq(mod(floor(t*4),3),1),{third},7))".format(third=_THIRD)
_NOTE = "261.63*pow(2,({root}+{step}+12)/12)".format(root=_ROOT, step=_STEP)
_NOTE_ENV = "exp(-5*mod(t*4,1))*(1-mod(t*4,1))"
_PAD_ENV = "sin(PI*mod(t/2,1))"
_PAD = ("(sin(2*PI*t*130.81*pow(2,{root}/12))+sin(2*PI*t*130.81*pow(2,({root}+{third})/12))"
        "+sin(2*PI*t*130.81*pow(2,({root}+7)/12)))").format(root=_ROOT, third=_THIRD)
DEMO_EXPR = "0.35*{env}*sin(2*PI*t*{note})+0.08*{padenv}*{pad}".format(
    env=_NOTE_ENV, note=_NOTE, padenv=_PAD_ENV, pad=_PAD)

# A tone that says what time it is at the source: it holds each frequency
# for one second, stepping CLOCK_STEP_HZ up from CLOCK_BASE_HZ, and starts
# over after CLOCK_STEPS seconds, so a recording tells how far behind the
# source it is by up to that long. The phase is the integral of the
# frequency, so the steps do not click.
CLOCK_BASE_HZ, CLOCK_STEP_HZ, CLOCK_STEPS = 2000.0, 20.0, 50
_U = "mod(t,{n})".format(n=CLOCK_STEPS)
_K = "floor({u})".format(u=_U)
CLOCK_EXPR = "0.125*sin(2*PI*({base}*{u}+{step}*({k}*({k}-1)/2+{k}*({u}-{k}))))".format(
    base=CLOCK_BASE_HZ, step=CLOCK_STEP_HZ, u=_U, k=_K)

# A time code finer than the clock, for telling whether a player repeats or
# leaves out audio where it joins two connections: it holds each frequency for
# TIMECODE_STEP_S, stepping TIMECODE_STEP_HZ up from TIMECODE_BASE_HZ, and
# starts over after TIMECODE_STEPS steps (8 s). The step spacing equals the
# bandwidth of a 10 ms window, so each step sits in a null of its neighbours'
# windows; the steps span 600-4500 Hz, well inside what MP3 at 128k keeps. The
# phase is the integral of the frequency, as the clock's is, and a whole cycle
# is a whole number of periods, so neither the steps nor the start of a cycle
# click. tests/media/MediaTestPeers.cpp reads it with the same numbers.
TIMECODE_BASE_HZ, TIMECODE_STEP_HZ, TIMECODE_STEP_S, TIMECODE_STEPS = 600, 100, 0.2, 40
_TU = "mod(t,{period})".format(period=TIMECODE_STEP_S * TIMECODE_STEPS)
_TK = "floor({u}/{step})".format(u=_TU, step=TIMECODE_STEP_S)
TIMECODE_EXPR = "0.25*sin(2*PI*({s}*({base}*{k}+{hz}*{k}*({k}-1)/2)+({base}+{hz}*{k})*({u}-{s}*{k})))".format(
    s=TIMECODE_STEP_S, base=TIMECODE_BASE_HZ, hz=TIMECODE_STEP_HZ, u=_TU, k=_TK)


PROGRAMMES = {
    "demo": ["-f", "lavfi", "-i", "aevalsrc=exprs='{e}|{e}':sample_rate=44100".format(e=DEMO_EXPR)],
    "tone": ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-ac", "2"],
    # Far from every partial of the player's jingle, so a recording can tell
    # the stream from the jingle by frequency.
    "high-tone": ["-f", "lavfi", "-i", "sine=frequency=2500:sample_rate=44100", "-ac", "2"],
    "clock": ["-f", "lavfi", "-i", "aevalsrc=exprs='{e}|{e}':sample_rate=44100".format(e=CLOCK_EXPR)],
    "timecode": ["-f", "lavfi", "-i", "aevalsrc=exprs='{e}|{e}':sample_rate=44100".format(e=TIMECODE_EXPR)],
}

CODECS = {
    "mp3": (["-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"], "audio/mpeg"),
    "aac": (["-c:a", "aac", "-b:a", "128k", "-f", "adts"], "audio/aac"),
    "vorbis": (["-c:a", "libvorbis", "-b:a", "128k", "-f", "ogg"], "application/ogg"),
    "opus": (["-c:a", "libopus", "-b:a", "96k", "-ar", "48000", "-f", "ogg"], "application/ogg"),
}

DEMO_TITLES = [
    "Jutarnji program - Dobro jutro",
    "Vijesti u osam",
    "Glazbena želja slušatelja",
    "Vremenska prognoza",
]


class StationError(RuntimeError):
    pass


def port_in_use(port, host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        return s.connect_ex((host, port)) == 0


def free_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _die_with_parent():
    """Runs in the child before exec: SIGTERM when the process that started it dies,
    so a station whose owner was killed does not linger."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def _stop_process(proc, timeout=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


class Station:
    """icecast2 on host:port with its own temporary directory and configuration."""

    def __init__(self, port=5000, burst=True, host="127.0.0.1"):
        if not host.startswith("127."):
            raise StationError("the station only listens on loopback addresses")
        self.port = port
        self.host = host
        self.burst = burst
        self.url = "http://{}:{}/".format(host, port)
        self.source_password = secrets.token_hex(8)
        self.admin_password = secrets.token_hex(8)
        self._dir = None
        self._server = None
        self._source = None
        self.source_started = None   # monotonic time the source was started
        self._titles_thread = None
        self._titles_stop = threading.Event()

    # -- server -----------------------------------------------------------
    def start(self, timeout=10.0):
        if port_in_use(self.port, self.host):
            raise StationError("port {} on {} is already in use".format(self.port, self.host))
        self._dir = tempfile.mkdtemp(prefix="rj-station-")
        config = os.path.join(self._dir, "icecast.xml")
        with open(config, "w") as f:
            f.write(self._config())
        if os.geteuid() == 0:
            # icecast refuses to run as root; it drops to its own user, which
            # must be able to write its log and pid file here.
            uid = pwd.getpwnam("icecast2").pw_uid
            gid = grp.getgrgid(pwd.getpwnam("icecast2").pw_gid).gr_gid
            os.chown(self._dir, uid, gid)
            os.chown(config, uid, gid)
        # icecast drops its parent-death signal when it changes its user, so
        # stop() (or the owner's signal handler) is what ends it.
        self._server = subprocess.Popen([ICECAST, "-c", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, start_new_session=True,
                                        preexec_fn=_die_with_parent)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._server.poll() is not None:
                err = self._server.stderr.read().decode(errors="replace")
                log = self._read_log("error.log")
                self._cleanup_dir()
                raise StationError("icecast2 exited with {}: {} {}".format(self._server.returncode, err, log))
            # An answer, not just an accepted connection: a source started
            # right after the port first accepted was seen refused.
            if self._answers():
                return self
            time.sleep(0.05)
        self.stop()
        raise StationError("icecast2 did not accept connections on port {} within {} s".format(self.port, timeout))

    def stop(self):
        self.stop_source()
        _stop_process(self._server)
        self._server = None
        self._cleanup_dir()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # -- source -----------------------------------------------------------
    def start_source(self, programme="demo", titles=None, codec="mp3", timeout=10.0, twin=None):
        """Starts ffmpeg playing `programme` to this station's mount.

        `twin`, a (Station, bitrate) pair, is a second, started station that
        the same ffmpeg feeds from the same samples, encoded again at that
        bitrate: both play the programme sample for sample, in bytes that
        never agree. One process with two outputs rather than two sources
        started together, which would differ by their start-up: it writes
        each frame to both mounts within a millisecond (0.4-0.7 ms apart in
        an strace of its writes, 128k and 192k), and the two decode to the
        same samples a whole number of frames apart (33.5 dB from one to the
        other once aligned). Each icecast passes its source on to listeners
        in pieces of 1400 bytes (87 ms at 128k, 58 ms at 192k), so listeners
        of both got the same frame up to 125 ms apart. Stopping this
        station's source stops the twin's too."""
        if programme not in PROGRAMMES:
            raise StationError("unknown programme {!r}".format(programme))
        if codec not in CODECS:
            raise StationError("unknown codec {!r}".format(codec))
        self.stop_source()
        encode, content_type = CODECS[codec]
        # The options after the programme's input apply to the output that
        # follows them only, so each output is given them again.
        source = PROGRAMMES[programme]
        input_end = source.index("-i") + 2
        outputs = self._output(source[input_end:] + encode, content_type)
        if twin is not None:
            station, bitrate = twin
            twin_encode = list(encode)
            twin_encode[twin_encode.index("-b:a") + 1] = bitrate
            outputs += station._output(source[input_end:] + twin_encode, content_type)
        cmd = [FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-re"] + source[:input_end] + outputs
        self.source_started = time.monotonic()
        self._source = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=True, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._source.poll() is not None:
                err = self._source.stderr.read().decode(errors="replace")
                server = ("icecast2 exited with {}".format(self._server.returncode)
                          if self._server.poll() is not None else "icecast2 still runs")
                raise StationError("the source (ffmpeg) exited: {} ({}; its log: {})".format(
                    err, server, self._read_log("error.log")[-2000:]))
            if self._mount_live() and (twin is None or twin[0]._mount_live()):
                break
            time.sleep(0.1)
        else:
            self.stop_source()
            raise StationError("the mount /stream did not go live within {} s".format(timeout))
        if titles:
            self.set_title(titles[0])
            self._titles_stop.clear()
            self._titles_thread = threading.Thread(target=self._cycle_titles, args=(list(titles),), daemon=True)
            self._titles_thread.start()
        return self

    def _output(self, encode, content_type):
        """ffmpeg's options for an output to this station's mount."""
        target = "icecast://source:{}@{}:{}/stream".format(self.source_password, self.host, self.port)
        return encode + ["-content_type", content_type, "-ice_name", "RJ Test Station", target]

    def stop_source(self):
        self._titles_stop.set()
        if self._titles_thread is not None:
            self._titles_thread.join(5)
            self._titles_thread = None
        _stop_process(self._source)
        self._source = None

    def set_title(self, title):
        """Sets the StreamTitle. A str is sent as UTF-8; bytes are sent as they are
        (icecast passes them through when no charset is named)."""
        raw = title.encode("utf-8") if isinstance(title, str) else bytes(title)
        query = "mount=/stream&mode=updinfo&song=" + urllib.parse.quote_from_bytes(raw)
        req = urllib.request.Request("http://{}:{}/admin/metadata?{}".format(self.host, self.port, query))
        token = base64.b64encode("source:{}".format(self.source_password).encode()).decode()
        req.add_header("Authorization", "Basic " + token)
        with urllib.request.urlopen(req, timeout=5) as reply:
            body = reply.read()
        if b"<return>1</return>" not in body:
            raise StationError("icecast did not take the title: " + body.decode(errors="replace"))

    def listener_connections(self):
        """How many listener connections icecast has counted since it
        started, from its statistics."""
        req = urllib.request.Request("http://{}:{}/admin/stats".format(self.host, self.port))
        token = base64.b64encode("admin:{}".format(self.admin_password).encode()).decode()
        req.add_header("Authorization", "Basic " + token)
        with urllib.request.urlopen(req, timeout=5) as reply:
            body = reply.read().decode(errors="replace")
        found = re.search(r"<listener_connections>(\d+)</listener_connections>", body)
        if not found:
            raise StationError("icecast's statistics hold no listener count: " + body[:500])
        return int(found.group(1))

    def answered(self, status, players_only=False):
        """How many requests icecast has answered with this HTTP status, from
        its access log (which has a line for each request once it ends).
        `players_only` leaves out the kit's own probes of the mount, which
        name no user agent (the log's last quoted field is "-")."""
        try:
            with open(os.path.join(self._dir, "access.log"), errors="replace") as f:
                return sum(1 for line in f if re.search(r'" {} \d'.format(status), line)
                           and not (players_only and re.search(r'"-" \d+\s*$', line)))
        except FileNotFoundError:
            return 0

    # -- internals --------------------------------------------------------
    def _cycle_titles(self, titles, period=4.0):
        i = 0
        while not self._titles_stop.wait(period):
            i = (i + 1) % len(titles)
            try:
                self.set_title(titles[i])
            except Exception as error:  # the source may be going away
                print("station: title update failed: {}".format(error), file=sys.stderr)

    def _answers(self):
        """Whether the server answers an HTTP request with a status line."""
        try:
            with socket.create_connection((self.host, self.port), timeout=1) as s:
                s.sendall(b"GET /status-json.xsl HTTP/1.0\r\nHost: localhost\r\n\r\n")
                s.settimeout(1)
                return s.recv(16).startswith(b"HTTP/1.")
        except OSError:
            return False

    def _mount_live(self):
        try:
            with socket.create_connection((self.host, self.port), timeout=2) as s:
                s.sendall(b"GET /stream HTTP/1.0\r\nHost: localhost\r\n\r\n")
                s.settimeout(2)
                head = s.recv(64)
            return head.startswith(b"HTTP/1.0 200") or head.startswith(b"HTTP/1.1 200")
        except OSError:
            return False

    def _config(self):
        burst = "" if self.burst else "<burst-on-connect>0</burst-on-connect><burst-size>0</burst-size>"
        owner = ""
        if os.geteuid() == 0:
            group = grp.getgrgid(pwd.getpwnam("icecast2").pw_gid).gr_name
            owner = ("<security><chroot>0</chroot><changeowner><user>icecast2</user>"
                     "<group>{}</group></changeowner></security>").format(group)
        return """<icecast>
  <location>loopback</location>
  <admin>nobody@localhost</admin>
  <hostname>{host}</hostname>
  <limits>
    <clients>100</clients><sources>4</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout><source-timeout>10</source-timeout>
    {burst}
  </limits>
  <authentication>
    <source-password>{source}</source-password>
    <relay-password>{admin}</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>{admin}</admin-password>
  </authentication>
  <listen-socket><port>{port}</port><bind-address>{host}</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>{dir}</basedir>
    <logdir>{dir}</logdir>
    <pidfile>{dir}/icecast.pid</pidfile>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <alias source="/" destination="/stream"/>
  </paths>
  <logging>
    <accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>
  </logging>
  {owner}
</icecast>
""".format(host=self.host, port=self.port, burst=burst, source=self.source_password,
           admin=self.admin_password, dir=self._dir, owner=owner)

    def _read_log(self, name):
        try:
            with open(os.path.join(self._dir, name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _cleanup_dir(self):
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local test radio station (icecast2 + ffmpeg) on loopback.")
    parser.add_argument("programme", choices=sorted(PROGRAMMES), help="what the station plays")
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--codec", choices=sorted(CODECS), default="mp3")
    parser.add_argument("--no-burst", action="store_true", help="send no burst of audio on connect")
    args = parser.parse_args(argv)
    if not args.host.startswith("127."):
        parser.error("the station only listens on loopback addresses (127.0.0.0/8)")

    if port_in_use(args.port, args.host):
        print("station: something already listens on {}:{}; not starting".format(args.host, args.port),
              file=sys.stderr)
        return 2

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    station = Station(port=args.port, burst=not args.no_burst, host=args.host)
    try:
        station.start()
        station.start_source(args.programme, titles=DEMO_TITLES if args.programme == "demo" else None,
                             codec=args.codec)
        print("station: playing {} at {}".format(args.programme, station.url), flush=True)
        while not stop.wait(1.0):
            if station._source is not None and station._source.poll() is not None:
                print("station: the source stopped; restarting it", file=sys.stderr)
                station.start_source(args.programme, titles=DEMO_TITLES if args.programme == "demo" else None,
                                     codec=args.codec)
    except StationError as error:
        print("station: {}".format(error), file=sys.stderr)
        return 1
    finally:
        station.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
