"""Sound servers of the test's own, and measurements of what they heard.

PulseServer is a bare pulseaudio daemon with a null sink "rj_null" as the
default sink, so a program under test plays into it without touching the
desktop's sound. SoundServer.pipewire() and SoundServer.pulseaudio_defaults()
are the servers listeners have (PipeWire with WirePlumber and pipewire-pulse;
pulseaudio with the system's default.pa), with the same null sink, and can be
killed and started again with what they remembered. record() captures a
sink's monitor into a WAV file (44.1 kHz, stereo, 16-bit) that envelope() and
sounding_spans() measure.

    with PulseServer() as pulse:
        rec = pulse.record(path)
        subprocess.run(cmd, env={**os.environ, **pulse.env})
        rec.stop()
    spans = sounding_spans(path)
"""

import array
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import wave

from .processes import stop_process
from .session_bus import SessionBus

SINK = 'rj_null'
RATE = 44100
CHANNELS = 2

_START_TIMEOUT_S = 15.0
_FRAME = 2 * CHANNELS   # bytes per frame of s16le


def _wait_for(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError(f'{what} within {timeout_s:.0f} s')


def _start_client(start, ready, what):
    """Starts a client process of the sound server with start() until
    ready(process) holds. A client that ends first is started again: right
    after pipewire-pulse comes back, WirePlumber may fail to link a new
    stream ("links failed to activate") and the client gets an I/O error."""
    deadline = time.monotonic() + _START_TIMEOUT_S
    process = start()
    while not ready(process):
        if time.monotonic() > deadline:
            stop_process(process)
            raise TimeoutError(f'{what} within {_START_TIMEOUT_S:.0f} s')
        if process.poll() is not None:
            process = start()
        time.sleep(0.05)
    return process


class Recording:
    """parec capturing a sink's monitor into a WAV file until stop().

    The file keeps time with the wall clock even when the sound server goes
    away: while it is away nothing is recorded, and the WAV file has silence
    there. `started` is the monotonic time of the file's first sample."""

    def __init__(self, server, wav_path, sink=SINK):
        self.path = wav_path
        self.sink = sink
        self._server = server
        # parec's own WAV writer loses its unwritten tail when it is stopped,
        # so it records raw samples and the WAV file is made from them at stop().
        self._raw_path = wav_path + '.raw'
        self._raw = open(self._raw_path, 'wb')
        self._process = None
        self._stopped = False
        # (where in the raw file, monotonic time of its first sample) for
        # each stretch one parec recorded.
        self._segments = []
        self.started = None if server.running else time.monotonic()
        if server.running:
            self.resume()

    def resume(self):
        """Starts parec on the server as it is now."""
        offset = self._written()
        # node.dont-reconnect: WirePlumber would otherwise move a recording
        # of the default sink's monitor along when the default changes.
        start = lambda: subprocess.Popen(
            ['parec', f'--device={self.sink}.monitor', f'--rate={RATE}', f'--channels={CHANNELS}',
             '--format=s16le', '--raw', '--latency-msec=20', '--property=node.dont-reconnect=true'],
            env={**os.environ, **self._server.env}, stdout=self._raw, stderr=subprocess.DEVNULL)
        try:
            self._process = _start_client(start, lambda p: self._written() > offset,
                                          f'parec did not start recording {self.sink}')
        except Exception:
            self.stop()
            raise
        # A new null sink renders nothing for its first second or two, so
        # the stretch begins when data first comes, not when parec started.
        first = time.monotonic() - (self._written() - offset) / (RATE * _FRAME)
        self._segments.append((offset, first))
        if self.started is None:
            self.started = first

    @property
    def pid(self):
        return self._process.pid if self._process else None

    def pause(self):
        """Ends parec (its server is going away), keeping what it wrote."""
        stop_process(self._process, sig=signal.SIGINT)
        self._process = None

    def _written(self):
        return os.fstat(self._raw.fileno()).st_size

    def stop(self):
        if self._stopped:
            return self
        self._stopped = True
        # A parec that ended by itself while its server ran left a hole that
        # would read as silence from the program under test.
        ended_early = self._process is not None and self._process.poll() is not None
        self.pause()
        self._raw.close()
        with open(self._raw_path, 'rb') as raw:
            data = raw.read()
        samples = bytearray()
        ends = [offset for offset, _ in self._segments[1:]] + [len(data)]
        for (offset, first), end in zip(self._segments, ends):
            due = int((first - self.started) * RATE) * _FRAME
            samples += bytes(max(0, due - len(samples)))
            samples += data[offset:end - (end - offset) % _FRAME]
        with wave.open(self.path, 'wb') as w:
            w.setnchannels(CHANNELS)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(bytes(samples))
        os.remove(self._raw_path)
        self._server.forget(self)
        if ended_early:
            raise RuntimeError(f'parec recording {self.sink} ended before it was stopped')
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _start_keepalive(env, sink):
    # The null sink's monitor passes digital silence on as holes, which
    # recorders skip, so a recording would lose its silent stretches and
    # no longer keep time. Noise of about one least significant bit
    # (-90 dBFS, far below any threshold here) keeps every stretch real.
    return subprocess.Popen(
        ['gst-launch-1.0', '-q', 'audiotestsrc', 'wave=white-noise', 'volume=0.00005',
         'is-live=true', '!', f'audio/x-raw,format=S16LE,rate={RATE},channels={CHANNELS}',
         '!', 'pulsesink', f'device={sink}', 'buffer-time=100000',
         'stream-properties=props,node.dont-reconnect=(string)true'],
        env={**os.environ, **env}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _accepts(path):
    # A killed server leaves its socket file behind, so only a connection
    # tells that a new one listens.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(path)
            return True
        except OSError:
            return False


class SoundServer:
    """A sound server of the test's own that speaks the PulseAudio protocol,
    in a private 0700 folder that is its home, runtime and state directory,
    with the null sink rj_null as default sink. Flavours:

        SoundServer.pipewire()             pipewire + wireplumber + pipewire-pulse
        SoundServer.pulseaudio_defaults()  pulseaudio with the system's default.pa

    prepare() makes the folder (and what the daemons need around them) and
    fixes `env`, what a client needs to reach the server; start() brings the
    daemons up, preparing first if needed. kill() kills the daemons and keeps
    the folder, so start_again() brings back a server that remembers what it
    stored (stream volumes, mutes, the default sink). Sinks added and
    recordings made come back with it. stop() ends everything by process id
    and removes the folder."""

    name = 'sound-server'

    def __init__(self):
        self._dir = None
        self._log = None
        self._daemons = []
        self._sinks = [SINK]
        self._default_sink = SINK
        self._keepalives = {}
        self._recordings = []
        self.env = {}

    @staticmethod
    def pipewire():
        return PipeWireServer()

    @staticmethod
    def pulseaudio_defaults():
        return PulseAudioDefaults()

    @property
    def running(self):
        return bool(self._daemons)

    # -- the daemons ------------------------------------------------------
    def prepare(self):
        if self._dir is None:
            self._dir = tempfile.mkdtemp(prefix=f'rj-{self.name}-')   # mode 0700
            self._log = open(os.path.join(self._dir, 'daemons.log'), 'a+')
            self.env = {'PULSE_SERVER': 'unix:' + os.path.join(self._dir, 'pulse', 'native'),
                        'XDG_RUNTIME_DIR': self._dir}
        return self

    def start(self):
        self.prepare()
        try:
            self._launch(self._daemon_env())
            _wait_for(self._answers, _START_TIMEOUT_S, f'{self.name} did not answer')
            present = self.pactl('list', 'short', 'sinks')
            for sink in self._sinks:
                if f'\t{sink}\t' not in present:
                    self._load_sink(sink)
            self._make_default(self._default_sink)
            for sink in self._sinks:
                self._start_keepalive(sink)
            for recording in list(self._recordings):
                recording.resume()
        except Exception as e:
            log = self._read_log()
            self.stop()
            raise RuntimeError(f'{e}; the daemons\' log:\n{log}') from e
        return self

    def start_again(self):
        return self.start()

    def _daemon_env(self):
        env = {key: value for key, value in os.environ.items()
               if key not in ('PULSE_SERVER', 'PULSE_SINK', 'PULSE_RUNTIME_PATH', 'PULSE_STATE_PATH',
                              'DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS')}
        env.update(HOME=self._dir, XDG_RUNTIME_DIR=self._dir,
                   XDG_STATE_HOME=os.path.join(self._dir, 'state'),
                   XDG_CONFIG_HOME=os.path.join(self._dir, 'config'))
        return env

    def _spawn(self, argv, env):
        self._log.write(f'--- {time.strftime("%H:%M:%S")} {" ".join(argv)}\n')
        self._log.flush()
        process = subprocess.Popen(argv, env=env, stdout=self._log, stderr=self._log,
                                   start_new_session=True)
        self._daemons.append(process)
        return process

    def _answers(self):
        for process in self._daemons:
            if process.poll() is not None:
                raise RuntimeError(f'{process.args[0]} exited with {process.returncode}')
        try:
            self.pactl('info')
            return True
        except subprocess.CalledProcessError:
            return False

    def daemon_pid(self):
        """The process id of the server itself (pipewire-pulse's for PipeWire),
        for a test that stops it for a while."""
        return self._daemons[-1].pid

    def kill(self):
        """SIGKILL for every daemon, the way a crash ends them; the folder
        and what the server stored in it stay."""
        for process in reversed(self._daemons):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGKILL)
            process.wait(timeout=10)
        self._daemons = []
        for recording in self._recordings:
            recording.pause()
        for keepalive in self._keepalives.values():
            stop_process(keepalive)
        self._keepalives = {}

    def stop(self):
        for recording in list(self._recordings):
            recording.stop()
        for keepalive in self._keepalives.values():
            stop_process(keepalive)
        self._keepalives = {}
        for process in reversed(self._daemons):
            stop_process(process)
        self._daemons = []
        self._stop_more()
        if self._dir is not None:
            self._log.close()
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def _stop_more(self):
        pass

    def _read_log(self):
        if self._log is None:
            return ''
        self._log.flush()
        self._log.seek(0)
        return self._log.read()[-6000:]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- sinks, streams and recordings ------------------------------------
    def pactl(self, *args):
        return subprocess.run(['pactl', *args], env={**os.environ, **self.env}, check=True,
                              capture_output=True, text=True, timeout=10).stdout

    def _make_default(self, sink):
        # PipeWire makes a loaded sink known a moment after load-module has
        # returned; until then set-default-sink finds no such sink.
        def made():
            try:
                self.pactl('set-default-sink', sink)
                return True
            except subprocess.CalledProcessError:
                return False
        _wait_for(made, _START_TIMEOUT_S, f'{sink} could not be made the default sink')

    def _load_sink(self, sink):
        self.pactl('load-module', 'module-null-sink', f'sink_name={sink}', f'rate={RATE}',
                   f'channels={CHANNELS}')

    def _start_keepalive(self, sink):
        self._keepalives[sink] = _start_client(
            lambda: _start_keepalive(self.env, sink),
            lambda p: p.pid in (s['process_id'] for s in self.sink_inputs() if s['sink'] == sink),
            f'the keep-alive stream on {sink} did not start')

    def add_sink(self, sink):
        self._sinks.append(sink)
        self._load_sink(sink)
        self._start_keepalive(sink)

    def set_default_sink(self, sink):
        """Makes `sink` the default, as a listener picks another output.

        Both servers then move what played on the old default sink, and what
        recorded its monitor, to the new one, even streams that asked for the
        old one by name. WirePlumber leaves the test's own streams alone
        (node.dont-reconnect); PulseAudio has no such mark, so for a second
        they are moved back to the sinks they belong to. The program's
        streams are left to the server."""
        self._make_default(sink)
        self._default_sink = sink
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self._pin_own_streams()
            time.sleep(0.1)

    def _pin_own_streams(self):
        wanted = {process.pid: sink for sink, process in self._keepalives.items()}
        for stream in self.sink_inputs():
            sink = wanted.get(stream['process_id'])
            if sink and stream['sink'] != sink:
                self.pactl('move-sink-input', str(stream['index']), sink)
        wanted = {recording.pid: recording.sink + '.monitor' for recording in self._recordings}
        sources = {s['index']: s['name'] for s in json.loads(self.pactl('-f', 'json', 'list', 'sources'))}
        for stream in json.loads(self.pactl('-f', 'json', 'list', 'source-outputs')):
            source = wanted.get(int(stream['properties'].get('application.process.id', -1)))
            if source and sources.get(stream['source']) != source:
                self.pactl('move-source-output', str(stream['index']), source)

    def record(self, wav_path, sink=SINK):
        recording = Recording(self, wav_path, sink)
        self._recordings.append(recording)
        return recording

    def forget(self, recording):
        if recording in self._recordings:
            self._recordings.remove(recording)

    def sink_inputs(self):
        """Every stream playing on the server: {'index', 'sink' (its name),
        'process_id', 'mute', 'volume' (loudest channel, 1.0 = 100 %),
        'properties'}."""
        sinks = {str(s['index']): s['name'] for s in json.loads(self.pactl('-f', 'json', 'list', 'sinks'))}
        out = []
        for entry in json.loads(self.pactl('-f', 'json', 'list', 'sink-inputs')):
            properties = entry.get('properties', {})
            volumes = [int(v['value']) / 65536.0 for v in entry.get('volume', {}).values()]
            out.append({'index': entry['index'], 'sink': sinks.get(str(entry['sink']), entry['sink']),
                        'process_id': int(properties.get('application.process.id', -1)),
                        'mute': entry['mute'], 'volume': max(volumes, default=0.0),
                        'properties': properties})
        return out


class PulseServer(SoundServer):
    """A bare pulseaudio daemon: no modules but its socket and the null sink.
    Its `env` pins clients to rj_null (PULSE_SINK)."""

    name = 'pulse'

    def prepare(self):
        super().prepare()
        self.env.update(PULSE_RUNTIME_PATH=os.path.join(self._dir, 'pulse'), PULSE_SINK=SINK)
        return self

    def _launch(self, env):
        path = self.env['PULSE_SERVER'][len('unix:'):]
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        script = os.path.join(self._dir, 'server.pa')
        with open(script, 'w') as f:
            f.write(f'load-module module-native-protocol-unix auth-anonymous=1 socket={path}\n')
        # As root the daemon warns that it is not meant for root and runs all
        # the same; --system=false keeps it a per-user server, -n skips the
        # system's default script, and nothing makes it exit on its own.
        self._spawn(['pulseaudio', '-n', '--daemonize=no', '--system=false', '--exit-idle-time=-1',
                     '--disallow-exit', '--use-pid-file=no', '--disable-shm=yes',
                     '--log-target=stderr', '-F', script], env)


class DesktopSession(SoundServer):
    """A sound server as a desktop session runs it: with the session bus
    every desktop has, private to the test, which the daemons and the program
    both get."""

    def __init__(self):
        super().__init__()
        self._bus = None

    def prepare(self):
        if self._dir is None:
            super().prepare()
            self._bus = SessionBus(self._dir, self._log).start()
            self.env['DBUS_SESSION_BUS_ADDRESS'] = self._bus.address
        return self

    def _daemon_env(self):
        env = super()._daemon_env()
        env['DBUS_SESSION_BUS_ADDRESS'] = self._bus.address
        return env

    def _stop_more(self):
        if self._bus is not None:
            self._bus.stop()
            self._bus = None


class PulseAudioDefaults(DesktopSession):
    """pulseaudio as a desktop starts it: the system's default.pa, so
    module-stream-restore and module-default-device-restore keep their
    databases in the folder."""

    name = 'pulseaudio'

    def _launch(self, env):
        self._spawn(['pulseaudio', '--daemonize=no', '--system=false', '--exit-idle-time=-1',
                     '--disallow-exit', '--use-pid-file=no', '--log-target=stderr'], env)


class PipeWireServer(DesktopSession):
    """pipewire, wireplumber and pipewire-pulse (WirePlumber needs the
    session bus). WirePlumber keeps what it restores in
    $XDG_STATE_HOME/wireplumber."""

    name = 'pipewire'

    def _launch(self, env):
        # Each needs the one before it: wireplumber connects to pipewire's
        # socket, and pipewire-pulse only routes streams once the session
        # manager runs.
        self._spawn(['pipewire'], env)
        _wait_for(lambda: _accepts(os.path.join(self._dir, 'pipewire-0')), _START_TIMEOUT_S,
                  'pipewire did not listen on its socket')
        self._spawn(['wireplumber'], env)
        self._spawn(['pipewire-pulse'], env)


def read_samples(wav_path):
    """(rate, channels, interleaved signed 16-bit samples) of a PCM WAV file."""
    with wave.open(wav_path, 'rb') as w:
        if w.getsampwidth() != 2:
            raise ValueError(f'{wav_path}: only 16-bit PCM is measured')
        data = array.array('h', w.readframes(w.getnframes()))
        if sys.byteorder != 'little':
            data.byteswap()
        return w.getframerate(), w.getnchannels(), data


def envelope(wav_path, window_s=0.05):
    """[(window start in s, RMS of all channels in the window, 0..1)]."""
    rate, channels, data = read_samples(wav_path)
    step = max(1, int(rate * window_s)) * channels
    result = []
    for start in range(0, len(data), step):
        chunk = data[start:start + step]
        if not chunk:
            break
        power = sum(v * v for v in chunk) / len(chunk)
        result.append((start / channels / rate, math.sqrt(power) / 32768.0))
    return result


def sounding_spans(wav_path, threshold=0.005, min_gap_s=0.25, window_s=0.01):
    """[(start s, end s)] where the RMS is above `threshold`; gaps shorter than
    `min_gap_s` are bridged, so one sound with quiet moments is one span."""
    spans = []
    for t, rms in envelope(wav_path, window_s):
        if rms < threshold:
            continue
        if spans and t - spans[-1][1] <= min_gap_s:
            spans[-1] = (spans[-1][0], t + window_s)
        else:
            spans.append((t, t + window_s))
    return spans
