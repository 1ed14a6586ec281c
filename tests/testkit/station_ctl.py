"""Runs a local icecast station for the engine tests and takes commands on stdin.

Prints "URL <address>" once the mount is live, then answers each command with
"ok" or "error <text>":
    title <text>      set the StreamTitle (UTF-8)
    title-hex <hex>   set the StreamTitle from raw bytes
    stop_source / start_source
    quit
"""
import argparse
import signal
import sys

from . import station


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programme", default="tone")
    parser.add_argument("--codec", default="mp3")
    parser.add_argument("--no-burst", action="store_true")
    args = parser.parse_args()
    # The test stops this helper by its pid with SIGTERM: leave through the
    # finally below, so icecast2 and ffmpeg go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = station.Station(port=station.free_port(), burst=not args.no_burst)
    try:
        s.start()
        s.start_source(args.programme, codec=args.codec)
        print("URL " + s.url, flush=True)
        for line in sys.stdin:
            command, _, rest = line.rstrip("\n").partition(" ")
            try:
                if command == "title":
                    s.set_title(rest)
                elif command == "title-hex":
                    s.set_title(bytes.fromhex(rest))
                elif command == "stop_source":
                    s.stop_source()
                elif command == "start_source":
                    s.start_source(args.programme, codec=args.codec)
                elif command == "quit":
                    print("ok", flush=True)
                    break
                else:
                    raise ValueError("unknown command " + command)
                print("ok", flush=True)
            except Exception as error:  # report, keep serving
                print("error {}".format(error).replace("\n", " "), flush=True)
    except station.StationError as error:
        print("error {}".format(error).replace("\n", " "), flush=True)
        return 1
    finally:
        s.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
