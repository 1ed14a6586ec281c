#!/usr/bin/python3
"""The jingle and the other test images played by the sound module (through
sound_probe) into a private PulseAudio null sink, judged by what it recorded.

usage: test_playback.py SOUND_PROBE JINGLE_WAV
"""

import math
import os
import subprocess
import sys
import tempfile
import time
import unittest

from testkit import audio

PROBE = None
JINGLE = None
WINDOW_S = 0.01


def pearson(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / math.sqrt(va * vb) if va > 0 and vb > 0 else 0.0


class Playback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix='rj-sound-')
        cls.reference = os.path.join(cls.tmp.name, 'reference.wav')
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', JINGLE, '-ac', '2', '-ar', '44100',
                        '-c:a', 'pcm_s16le', cls.reference], check=True, timeout=60)
        cls.pulse = audio.PulseServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()
        cls.tmp.cleanup()

    def play(self, *steps):
        """Runs the probe with `steps` while recording; (step reports, recording path)."""
        path = os.path.join(self.tmp.name, f'{self.id().split(".")[-1]}.wav')
        with self.pulse.record(path):
            time.sleep(0.3)
            result = subprocess.run([PROBE, *steps], env={**os.environ, **self.pulse.env},
                                    capture_output=True, text=True, timeout=60)
            time.sleep(0.5)
        self.assertEqual(result.returncode, 0, f'sound_probe failed:\n{result.stderr}')
        reports = [line.split(' ', 1)[1] for line in result.stdout.splitlines()]
        return reports, path

    def test_jingle_playsOnceWholly_matchingTheDecodedFile(self):
        reports, path = self.play('play:101', 'wait:7500')
        self.assertEqual(reports, ['play:101 ok'])

        spans = audio.sounding_spans(path)
        expected = audio.sounding_spans(self.reference)
        self.assertEqual(len(spans), 1, f'the jingle should sound once, heard {spans}')
        self.assertEqual(len(expected), 1)
        heard = spans[0][1] - spans[0][0]
        length = expected[0][1] - expected[0][0]
        self.assertAlmostEqual(heard, length, delta=0.1,
                               msg=f'heard {heard:.2f} s of a {length:.2f} s jingle')

        # The recording's loudness contour follows the decoded file's.
        rec = [r for _, r in audio.envelope(path, WINDOW_S)]
        ref = [r for _, r in audio.envelope(self.reference, WINDOW_S)]
        start = int(spans[0][0] / WINDOW_S) - int(expected[0][0] / WINDOW_S)
        best = max(((pearson(rec[lag:lag + len(ref)], ref), lag)
                    for lag in range(max(0, start - 20), start + 21)
                    if lag + len(ref) <= len(rec)), default=(0.0, None))
        self.assertGreater(best[0], 0.95, f'envelope correlation {best[0]:.3f} at lag {best[1]}')
        lag = best[1]
        gain = sum(rec[lag:lag + len(ref)]) / sum(ref)
        self.assertAlmostEqual(gain, 1.0, delta=0.1, msg='the jingle is played at full level')

    def test_stop_silencesTheJingleAtOnce(self):
        reports, path = self.play('play:101', 'wait:1500', 'stop', 'wait:2500')
        self.assertEqual(reports, ['play:101 ok', 'stop ok'])
        spans = audio.sounding_spans(path)
        self.assertEqual(len(spans), 1, f'heard {spans}')
        heard = spans[0][1] - spans[0][0]
        self.assertGreater(heard, 1.2, 'the jingle sounded until it was stopped')
        self.assertLess(heard, 1.5 + 0.35, f'still sounding {heard - 1.5:.2f} s after the stop')

    def test_newSound_replacesThePlayingOne(self):
        # The jingle is cut by the tone (resource 10, 0.5 s): about 1.5 s in all.
        reports, path = self.play('play:101', 'wait:1000', 'play:10', 'wait:2000')
        self.assertEqual(reports, ['play:101 ok', 'play:10 ok'])
        spans = audio.sounding_spans(path)
        self.assertEqual(len(spans), 1, f'heard {spans}')
        heard = spans[0][1] - spans[0][0]
        self.assertAlmostEqual(heard, 1.5, delta=0.3, msg=f'heard {heard:.2f} s')

    def test_pcmImage_plays(self):
        reports, path = self.play('play:10', 'wait:1500')
        self.assertEqual(reports, ['play:10 ok'])
        spans = audio.sounding_spans(path)
        self.assertEqual(len(spans), 1, f'heard {spans}')
        self.assertAlmostEqual(spans[0][1] - spans[0][0], 0.5, delta=0.1)

    def test_failuresAndUnplayableImages_soundNothing(self):
        reports, path = self.play('stop', 'play:555', 'play:7', 'play:8', 'wait:800',
                                  'play:9', 'wait:1500', 'stop')
        self.assertEqual(reports, [
            'stop ok',
            "play:555 error: Resource with identifier '555' not found",
            'play:7 error: Subscript out of range',
            'play:8 ok',   # not RIFF/WAVE: nothing plays, nothing is raised
            'play:9 ok',   # RIFF/WAVE of an unknown format: ends quietly
            'stop ok',
        ])
        self.assertEqual(audio.sounding_spans(path), [])


if __name__ == '__main__':
    PROBE, JINGLE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
