"""Runs a local icecast station for the engine tests and takes commands on stdin.

Prints "URL <address>" once the mount is live, then answers each command with
"ok" or "error <text>":
    title <text>      set the StreamTitle (UTF-8)
    title-hex <hex>   set the StreamTitle from raw bytes
    stop_source / start_source
    requests          when each listener's request came (with --relay), in
                      seconds since start_source last returned, space-separated
                      after the "ok"
    quit

With --relay the printed address is a relay of its own in front of icecast,
which notes when each connection came.
"""
import argparse
import signal
import socket
import sys
import threading
import time

from . import station


class Relay:
    """Forwards each connection on a loopback port of its own to the station."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.times = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.times.append(time.monotonic())
            threading.Thread(target=self._carry, args=(client,), daemon=True).start()

    def _carry(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            client.close()
            return
        done = threading.Event()

        def pump(source, sink):
            # An end on one side is passed on at once, as a direct
            # connection would show it.
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    sink.sendall(data)
            except OSError:
                pass
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        def towards_station():
            pump(client, upstream)
            done.set()

        threading.Thread(target=towards_station, daemon=True).start()
        pump(upstream, client)
        done.wait(5)
        client.close()
        upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programme", default="tone")
    parser.add_argument("--codec", default="mp3")
    parser.add_argument("--no-burst", action="store_true")
    parser.add_argument("--relay", action="store_true")
    args = parser.parse_args()
    # The test stops this helper by its pid with SIGTERM: leave through the
    # finally below, so icecast2 and ffmpeg go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = station.Station(port=station.free_port(), burst=not args.no_burst)
    try:
        s.start()
        s.start_source(args.programme, codec=args.codec)
        source_back = time.monotonic()
        relay = Relay(s.port) if args.relay else None
        print("URL " + ("http://127.0.0.1:{}/".format(relay.port) if relay else s.url), flush=True)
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
                    source_back = time.monotonic()
                elif command == "requests" and relay:
                    with relay.lock:
                        times = list(relay.times)
                    print("ok " + " ".join("{:.3f}".format(t - source_back) for t in times), flush=True)
                    continue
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
