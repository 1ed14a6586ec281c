"""One of the tests' sound servers (see audio.py) for a test written in
another language: python3 -m testkit.sound_server_peer [pulse|pipewire|pulseaudio]

Starts the server and prints "SERVER <PULSE_SERVER value> <daemon pid>" once
it answers; stops it when stdin closes or on SIGTERM, whichever comes first.
"""

import signal
import sys

from .audio import PulseServer, SoundServer

FLAVOURS = {"pulse": PulseServer, "pipewire": SoundServer.pipewire,
            "pulseaudio": SoundServer.pulseaudio_defaults}


def main(argv):
    flavour = argv[1] if len(argv) > 1 else "pulse"
    if flavour not in FLAVOURS:
        sys.exit("usage: python3 -m testkit.sound_server_peer [%s]" % "|".join(FLAVOURS))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = FLAVOURS[flavour]()
    try:
        server.start()
        print("SERVER", server.env["PULSE_SERVER"], server.daemon_pid(), flush=True)
        sys.stdin.read()
    finally:
        server.stop()


if __name__ == "__main__":
    main(sys.argv)
