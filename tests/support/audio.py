"""A private PulseAudio sound server for tests, and measurements of what it heard.

PulseServer starts its own pulseaudio daemon in a temporary folder, with a
null sink "rj_null" as the default sink, so a program under test plays into
it without touching the desktop's sound. record() captures the sink's monitor
into a WAV file (44.1 kHz, stereo, 16-bit) that envelope() and
sounding_spans() measure.

    with PulseServer() as pulse:
        rec = pulse.record(path)
        subprocess.run(cmd, env={**os.environ, **pulse.env})
        rec.stop()
    spans = sounding_spans(path)
"""

import array
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

from processes import stop_process

SINK = 'rj_null'
RATE = 44100
CHANNELS = 2

_START_TIMEOUT_S = 15.0


def _wait_for(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError(f'{what} within {timeout_s:.0f} s')


class Recording:
    """parec capturing the null sink's monitor into a WAV file until stop()."""

    def __init__(self, server, wav_path):
        self.path = wav_path
        self._server = server
        # parec's own WAV writer loses its unwritten tail when it is stopped,
        # so it records raw samples and the WAV file is made from them at stop().
        self._raw_path = wav_path + '.raw'
        self._raw = open(self._raw_path, 'wb')
        self._process = subprocess.Popen(
            ['parec', f'--device={SINK}.monitor', f'--rate={RATE}', f'--channels={CHANNELS}',
             '--format=s16le', '--raw', '--latency-msec=20'],
            env={**os.environ, **server.env}, stdout=self._raw, stderr=subprocess.PIPE)
        self._stopped = False
        try:
            _wait_for(self._connected, _START_TIMEOUT_S, 'parec did not start recording')
        except Exception:
            self.stop()
            raise

    def _connected(self):
        if self._process.poll() is not None:
            raise RuntimeError('parec ended at once: '
                               + self._process.stderr.read().decode(errors='replace'))
        return os.path.getsize(self._raw_path) > 0

    def stop(self):
        if self._stopped:
            return self
        self._stopped = True
        stop_process(self._process, sig=signal.SIGINT)
        self._process.stderr.close()
        self._raw.close()
        with open(self._raw_path, 'rb') as raw, wave.open(self.path, 'wb') as w:
            w.setnchannels(CHANNELS)
            w.setsampwidth(2)
            w.setframerate(RATE)
            data = raw.read()
            w.writeframes(data[:len(data) - len(data) % (2 * CHANNELS)])
        os.remove(self._raw_path)
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class PulseServer:
    """An own pulseaudio daemon with the null sink rj_null as default sink."""

    def __init__(self):
        self._dir = None
        self._process = None
        self._keepalive = None
        self.env = {}

    def start(self):
        self._dir = tempfile.mkdtemp(prefix='rj-pulse-')
        socket = os.path.join(self._dir, 'native')
        script = os.path.join(self._dir, 'server.pa')
        with open(script, 'w') as f:
            f.write(f'load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n'
                    f'load-module module-null-sink sink_name={SINK} rate={RATE} channels={CHANNELS}\n'
                    f'set-default-sink {SINK}\n')
        daemon_env = {**os.environ, 'HOME': self._dir, 'XDG_RUNTIME_DIR': self._dir,
                      'XDG_CONFIG_HOME': os.path.join(self._dir, 'config'),
                      'PULSE_RUNTIME_PATH': self._dir, 'PULSE_STATE_PATH': self._dir}
        daemon_env.pop('PULSE_SERVER', None)
        self._log = open(os.path.join(self._dir, 'pulseaudio.log'), 'w+')
        # As root the daemon warns that it is not meant for root and runs all
        # the same; --system=false keeps it a per-user server, -n skips the
        # system's default script, and nothing makes it exit on its own.
        self._process = subprocess.Popen(
            ['pulseaudio', '-n', '--daemonize=no', '--system=false', '--exit-idle-time=-1',
             '--disallow-exit', '--use-pid-file=no', '--disable-shm=yes',
             '--log-target=stderr', '-F', script],
            env=daemon_env, stdout=self._log, stderr=self._log, start_new_session=True)
        self.env = {'PULSE_SERVER': f'unix:{socket}', 'PULSE_RUNTIME_PATH': self._dir,
                    'XDG_RUNTIME_DIR': self._dir, 'PULSE_SINK': SINK}
        try:
            _wait_for(self._ready, _START_TIMEOUT_S, 'pulseaudio did not answer')
        except Exception as e:
            log = self._read_log()
            self.stop()
            raise RuntimeError(f'{e}; its log:\n{log}') from e
        # The null sink's monitor passes digital silence on as holes, which
        # recorders skip, so a recording would lose its silent stretches and
        # no longer keep time. Noise of about one least significant bit
        # (-90 dBFS, far below any threshold here) keeps every stretch real.
        self._keepalive = subprocess.Popen(
            ['gst-launch-1.0', '-q', 'audiotestsrc', 'wave=white-noise', 'volume=0.00005',
             'is-live=true', '!', f'audio/x-raw,format=S16LE,rate={RATE},channels={CHANNELS}',
             '!', 'pulsesink', f'device={SINK}', 'buffer-time=100000'],
            env={**os.environ, **self.env}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            _wait_for(lambda: self.pactl('list', 'short', 'sink-inputs').strip(),
                      _START_TIMEOUT_S, 'the keep-alive stream did not start')
        except Exception:
            self.stop()
            raise
        return self

    def _read_log(self):
        self._log.seek(0)
        return self._log.read()

    def _ready(self):
        if self._process.poll() is not None:
            raise RuntimeError(f'pulseaudio exited with {self._process.returncode}')
        try:
            return SINK in self.pactl('list', 'short', 'sinks')
        except subprocess.CalledProcessError:
            return False

    def pactl(self, *args):
        return subprocess.run(['pactl', *args], env={**os.environ, **self.env}, check=True,
                              capture_output=True, text=True, timeout=10).stdout

    def record(self, wav_path):
        return Recording(self, wav_path)

    def stop(self):
        if self._keepalive is not None:
            stop_process(self._keepalive)
            self._keepalive = None
        if self._process is not None:
            stop_process(self._process)
            self._process = None
        if self._dir is not None:
            self._log.close()
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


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
