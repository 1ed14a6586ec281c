"""Runs a local icecast station for the engine tests and takes commands on stdin.

Prints "URL <address>" once the mount is live, then answers each command with
"ok" or "error <text>":
    title <text>      set the StreamTitle (UTF-8)
    title-hex <hex>   set the StreamTitle from raw bytes
    stop_source / start_source
    requests          when each listener's request came (with --relay), in
                      seconds since start_source last returned, space-separated
                      after the "ok"
    first_bytes       when the first bytes of each of those connections went
                      to the listener, on the same clock ("-" for none yet)
    bursts            when each of them brought its first byte after the
                      answer's head, and how many it brought within 100 ms
                      of that: icecast's burst, which it sends at once; as
                      SECONDS/BYTES, "-" for none yet
    reset             breaks every connection the relay carries at that
                      moment as a vanished route does: the listener gets a
                      TCP reset, the station's side is closed; "ok <n>" with
                      how many it broke
    silence           passes nothing more on to the listeners of the
                      connections carried at that moment and ends none of
                      them, as a router that forgot them does; "ok <n>"
    resets            when each reset or silence came, on the same clock
    restart_station   starts a second, fresh station (its own icecast and
                      source, the same programme half a cycle of the time
                      code out of step with the first's) and sends the relay's
                      connections from then on to it, as a station that
                      restarted between two connections: the next one's
                      bytes do not continue the last one's. Connections
                      already carried stay on the first.
    twin              (with --twin) sends the relay's connections from then
                      on to the twin station, as a station whose servers
                      each encode the programme themselves: the next
                      connection's burst repeats audio the last one
                      brought, in other bytes. Connections already carried
                      stay on the first.
    stations          which station each connection went to ("first",
                      "restarted", "twin"), in the order of "requests"
    quit

With --relay the printed address is a relay of its own in front of icecast,
which notes when each connection came.

With --twin BITRATE a second icecast (the twin) plays the same programme from
the same ffmpeg as the first, encoded again at BITRATE: sample for sample the
same audio, sent to both at the same moment (station.Station.start_source
says how close), in bytes that never match. The twin bursts as the first
does.
"""
import argparse
import signal
import socket
import struct
import sys
import threading
import time

from . import station


class _Carried:
    """One connection through the relay: the listener's socket and the
    station's."""

    def __init__(self, client):
        self.client = client
        self.upstream = None  # once the station has accepted
        self.target_port = None
        self.broken = False
        self.silenced = False
        self.first_byte = None
        self._head = b""          # the answer's head until its end has come
        self.audio_start = None   # when the first byte after it came
        self.burst_bytes = 0
        self.finished = threading.Event()

    def count_burst(self, data, now):
        """Notes the bytes towards the listener that came within 100 ms of
        the first one after the head. icecast sends the head at once, and
        the burst with its source's next piece."""
        if self._head is not None:
            self._head += data
            end = self._head.find(b"\r\n\r\n")
            if end < 0:
                return
            data = self._head[end + 4:]
            self._head = None
        if data and self.audio_start is None:
            self.audio_start = now
        if self.audio_start is not None and now - self.audio_start <= 0.1:
            self.burst_bytes += len(data)

    def reset(self):
        self.broken = True
        # SO_LINGER {on, 0}: the close sends a reset instead of an orderly
        # end, which is what the listener's side sees when the route went
        # away and a later packet of it meets a host that no longer knows it.
        try:
            self.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        # Wake the pumps blocked in recv; the close that sends the reset comes
        # once they have let go of the sockets (a close while another thread
        # sits in recv would wait for it). Shutting the listener's side for
        # reading sends it nothing.
        for sock, how in ((self.client, socket.SHUT_RD), (self.upstream, socket.SHUT_RDWR)):
            try:
                if sock is not None:
                    sock.shutdown(how)
            except OSError:
                pass


class Relay:
    """Forwards each connection on a loopback port of its own to the station."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.times = []
        self.connections = []   # _Carried, in the order they came
        self.reset_times = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def silence(self):
        """Passes nothing more on to the listeners of every connection
        carried now, and ends none of them, as a router that forgot them or a
        link that changed its address leaves them; how many there were."""
        with self.lock:
            carried = [c for c in self.connections if not c.finished.is_set()]
            self.reset_times.append(time.monotonic())
            for connection in carried:
                connection.silenced = True
        return len(carried)

    def reset(self, timeout=5.0):
        """Breaks every connection carried now; how many it broke."""
        with self.lock:
            carried = [c for c in self.connections if not c.finished.is_set()]
            self.reset_times.append(time.monotonic())
        for connection in carried:
            connection.reset()
        for connection in carried:
            if not connection.finished.wait(timeout):
                raise RuntimeError("a connection was not closed within {} s of its reset".format(timeout))
        return len(carried)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            connection = _Carried(client)
            with self.lock:
                self.times.append(time.monotonic())
                self.connections.append(connection)
                target = connection.target_port = self.target_port
            threading.Thread(target=self._carry, args=(connection, target), daemon=True).start()

    def _carry(self, connection, target_port):
        client = connection.client
        try:
            upstream = socket.create_connection(("127.0.0.1", target_port))
        except OSError:
            client.close()
            connection.finished.set()
            return
        connection.upstream = upstream
        if connection.broken:  # reset while the station was being reached
            connection.reset()
        done = threading.Event()

        def pump(source, sink, towards_listener):
            # An end on one side is passed on at once, as a direct
            # connection would show it; after a reset, the close below is
            # all the listener gets.
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    if towards_listener and connection.silenced:
                        continue
                    if towards_listener:
                        now = time.monotonic()
                        if connection.first_byte is None:
                            connection.first_byte = now
                        connection.count_burst(data, now)
                    sink.sendall(data)
            except OSError:
                pass
            if connection.broken and sink is client:
                return
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        def towards_station():
            pump(client, upstream, False)
            done.set()

        threading.Thread(target=towards_station, daemon=True).start()
        pump(upstream, client, True)
        done.wait(5)
        client.close()
        upstream.close()
        connection.finished.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programme", default="tone")
    parser.add_argument("--codec", default="mp3")
    parser.add_argument("--no-burst", action="store_true")
    parser.add_argument("--relay", action="store_true")
    parser.add_argument("--twin", metavar="BITRATE", help="a twin station at this bitrate (e.g. 192k)")
    args = parser.parse_args()
    # The test stops this helper by its pid with SIGTERM: leave through the
    # finally below, so icecast2 and ffmpeg go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    s = station.Station(port=station.free_port(), burst=not args.no_burst)
    restarted = []  # the stations restart_station started, stopped with the first
    twin = station.Station(port=station.free_port(), burst=not args.no_burst) if args.twin else None
    source_twin = (twin, args.twin) if twin else None

    def since_source(times):
        return " ".join("-" if t is None else "{:.3f}".format(t - source_back) for t in times)

    try:
        s.start()
        if twin:
            twin.start()
        s.start_source(args.programme, codec=args.codec, twin=source_twin)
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
                    s.start_source(args.programme, codec=args.codec, twin=source_twin)
                    source_back = time.monotonic()
                elif command in ("requests", "first_bytes", "resets") and relay:
                    with relay.lock:
                        times = {"requests": lambda: list(relay.times),
                                 "first_bytes": lambda: [c.first_byte for c in relay.connections],
                                 "resets": lambda: list(relay.reset_times)}[command]()
                    print("ok " + since_source(times), flush=True)
                    continue
                elif command in ("reset", "silence") and relay:
                    print("ok {}".format(relay.reset() if command == "reset" else relay.silence()), flush=True)
                    continue
                elif command == "restart_station" and relay:
                    # A second icecast rather than the same source stopped
                    # and started: icecast would end the carried connection
                    # itself when its source left, and answer 404 until the
                    # source was back.
                    fresh = station.Station(port=station.free_port(), burst=not args.no_burst)
                    restarted.append(fresh)
                    fresh.start()
                    # The programmes repeat themselves (the time code every
                    # 8 s): a source started a whole number of cycles after
                    # the first would play the very same sound at the same
                    # moment, and a player could rightly take it up as the
                    # same stream. Half a cycle apart, it is another one.
                    cycle = station.TIMECODE_STEP_S * station.TIMECODE_STEPS
                    phase = (time.monotonic() - s.source_started) % cycle
                    time.sleep((cycle / 2 - phase) % cycle)
                    fresh.start_source(args.programme, codec=args.codec)
                    with relay.lock:
                        relay.target_port = fresh.port
                elif command == "twin" and relay and twin:
                    with relay.lock:
                        relay.target_port = twin.port
                elif command == "bursts" and relay:
                    with relay.lock:
                        bursts = [(c.audio_start, c.burst_bytes) for c in relay.connections]
                    print("ok " + " ".join("-" if start is None else "{}/{}".format(since_source([start]), count)
                                           for start, count in bursts), flush=True)
                    continue
                elif command == "stations" and relay:
                    names = {s.port: "first"}
                    names.update((other.port, "restarted") for other in restarted)
                    if twin:
                        names[twin.port] = "twin"
                    with relay.lock:
                        print("ok " + " ".join(names[c.target_port] for c in relay.connections), flush=True)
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
        for other in restarted:
            other.stop()
        s.stop()
        if twin:
            twin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
