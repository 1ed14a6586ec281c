#!/usr/bin/python3
"""Runs a command with its own PulseAudio server: with_pulse.py -- CMD [ARG...]

The server (see audio.PulseServer) is started first, the command runs with
the server's environment, and the server is stopped by its process id when
the command ends, whatever its result. The command's exit status is returned.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from audio import PulseServer  # noqa: E402


def main(argv):
    if '--' not in argv:
        sys.exit('usage: with_pulse.py -- CMD [ARG...]')
    command = argv[argv.index('--') + 1:]
    if not command:
        sys.exit('usage: with_pulse.py -- CMD [ARG...]')
    with PulseServer() as pulse:
        return subprocess.run(command, env={**os.environ, **pulse.env}).returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv))
