#!/usr/bin/python3
"""The jingle file decodes to every one of its 285,696 frames (6.48 s) with
two independent decoders, and neither reports damage.

usage: test_jingle_decodes.py JINGLE_WAV
"""

import subprocess
import sys
import unittest

JINGLE = None
FRAMES = 285_696


class JingleDecodes(unittest.TestCase):
    def test_ffmpeg_decodesAllFramesWithoutComplaint(self):
        result = subprocess.run(['ffmpeg', '-v', 'error', '-i', JINGLE, '-f', 's16le', '-'],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors='replace'))
        self.assertEqual(result.stderr, b'')
        self.assertEqual(len(result.stdout), FRAMES * 2 * 2)
        # Not silence: the chime peaks well above the ADPCM noise floor.
        samples = memoryview(result.stdout).cast('h')
        self.assertGreater(max(abs(v) for v in samples), 16000)

    def test_sox_decodesAllFrames(self):
        result = subprocess.run(['sox', JINGLE, '-t', 'raw', '-e', 'signed-integer', '-b', '16',
                                 '-'], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors='replace'))
        self.assertEqual(len(result.stdout), FRAMES * 2 * 2)

if __name__ == '__main__':
    JINGLE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
