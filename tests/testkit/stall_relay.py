#!/usr/bin/python3
"""A shaky network on loopback: a relay in front of a station that sends in
real time (testkit/station.py with burst=False) and now and then stops passing
data on, the way a mobile connection stalls.

Every client gets a connection of its own to the station, and the stalls
count from the moment that client connected, so players started a few
seconds apart hear the same schedule. The station's answer head (status line,
icy-* fields) goes to the client as it came. While a stall lasts the relay
keeps reading the station and holds what comes; when it ends, everything held
goes out at once, as a network does when it catches up, and then the stream
goes on in real time.

Schedules:

  none                 pass everything on as it comes
  every:PERIOD:LENGTH  at PERIOD s, 2*PERIOD s, ... after connecting, LENGTH s of stall
  random:SEED          stalls of 0.3-2.5 s with 5-15 s between them, drawn
                       from SEED: the same for every client
  reset:PERIOD         no stalls; each connection is broken PERIOD s after
                       it was made, the client getting a TCP reset, as when
                       a route goes away or a router forgets the connection

    PYTHONPATH=tests /usr/bin/python3 -m testkit.stall_relay --upstream http://127.0.0.1:5001/ \\
        --port 5000 --schedule every:10:1.5 [--log]

As a module:

    relay = StallRelay(station.url, "random:7").start()
    ... play relay.url ...
    relay.stop()

It only listens on and connects to loopback addresses.
"""

import argparse
import random
import select
import signal
import socket
import struct
import sys
import threading
import time
import urllib.parse

HEAD_LIMIT = 65536
# Stalls are seconds long; a station at 128 kbit/s fills this in minutes, so
# only a client that reads nothing at all reaches it.
HELD_LIMIT = 32 * 1024 * 1024
# How often the threads look at the stop flag and how long a client may
# leave a send unread before it counts as gone.
POLL_S = 0.25
SEND_TIMEOUT_S = 10.0
RANDOM_GAP_S = (5.0, 15.0)
RANDOM_STALL_S = (0.3, 2.5)


def parse_schedule(text):
    """A function giving, for each new client, an iterator of
    (start s, length s) stalls counted from the client's connect time, in
    order. Raises ValueError for a schedule it does not know."""
    kind, _, rest = text.partition(":")
    if (kind == "none" and not rest) or kind == "reset":
        reset_after(text)  # checks it
        return lambda: iter(())
    if kind == "every":
        try:
            period, length = (float(v) for v in rest.split(":"))
        except ValueError:
            raise ValueError("every:PERIOD:LENGTH takes two numbers, not %r" % rest) from None
        if not 0 < length < period:
            raise ValueError("a stall must be shorter than its period: %r" % text)

        def every():
            n = 1
            while True:
                yield n * period, length
                n += 1
        return every
    if kind == "random":
        try:
            seed = int(rest)
        except ValueError:
            raise ValueError("random:SEED takes a whole number, not %r" % rest) from None

        def drawn():
            rng = random.Random(seed)
            t = 0.0
            while True:
                t += rng.uniform(*RANDOM_GAP_S)
                length = rng.uniform(*RANDOM_STALL_S)
                yield t, length
                t += length
        return drawn
    raise ValueError("unknown schedule %r (none, every:PERIOD:LENGTH, random:SEED, reset:PERIOD)" % text)


def reset_after(text):
    """How long after it was made a connection is broken, or None."""
    kind, _, rest = text.partition(":")
    if kind != "reset":
        return None
    try:
        period = float(rest)
    except ValueError:
        raise ValueError("reset:PERIOD takes a number, not %r" % rest) from None
    if period <= 0:
        raise ValueError("a reset period must be positive: %r" % text)
    return period


def _loopback(host):
    return host == "localhost" or host.startswith("127.")


def _read_head(sock, deadline):
    """(head up to and including the blank line, whatever came after it)."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            raise OSError("head longer than %d bytes" % HEAD_LIMIT)
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed before the end of the head")
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


class StallRelay:
    """The relay on host:port (port 0: a free one); start() returns it
    listening, stop() ends every connection and waits for its threads.

    `log`, when given, is called from the client threads with one line of
    text per connection, stall and rush."""

    def __init__(self, upstream, schedule="none", port=0, host="127.0.0.1", log=None):
        parts = urllib.parse.urlsplit(upstream)
        if parts.scheme != "http" or not parts.hostname or not _loopback(parts.hostname):
            raise ValueError("the upstream must be an http:// address on loopback: %r" % upstream)
        if not _loopback(host):
            raise ValueError("the relay only listens on loopback addresses")
        self.schedule_text = schedule
        self._schedule = parse_schedule(schedule)
        self._reset_after = reset_after(schedule)
        self._upstream = (parts.hostname, parts.port or 80)
        self._path = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        self._host, self._port = host, port
        self._log = log
        self._listener = None
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._threads = set()
        self._sockets = set()
        self._clients = 0

    @property
    def connections(self):
        """How many connections clients have made so far."""
        with self._lock:
            return self._clients

    @property
    def url(self):
        return "http://%s:%d/" % (self._host, self._port)

    def start(self):
        self._listener = socket.create_server((self._host, self._port))
        self._port = self._listener.getsockname()[1]
        self._stopping.clear()
        self._spawn(self._accept)
        return self

    def stop(self):
        self._stopping.set()
        with self._lock:
            # A thread blocked in a send to a client that reads nothing
            # wakes up when its socket is shut down.
            for s in self._sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            threads = list(self._threads)
        for t in threads:
            t.join(SEND_TIMEOUT_S)
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    # -- threads ------------------------------------------------------------
    def _spawn(self, target, *args):
        def run():
            try:
                target(*args)
            finally:
                with self._lock:
                    self._threads.discard(thread)
        thread = threading.Thread(target=run, daemon=True)
        with self._lock:
            self._threads.add(thread)
        thread.start()

    def _accept(self):
        while not self._stopping.is_set():
            ready, _, _ = select.select([self._listener], [], [], POLL_S)
            if not ready:
                continue
            try:
                client, _ = self._listener.accept()
            except OSError:
                continue
            connected = time.monotonic()
            with self._lock:
                self._clients += 1
                number = self._clients
            self._spawn(self._serve, client, connected, number)

    def _say(self, text):
        if self._log is not None:
            self._log(text)

    def _serve(self, client, connected, number):
        upstream = None
        with self._lock:
            self._sockets.add(client)
        try:
            request, _ = _read_head(client, connected + SEND_TIMEOUT_S)
            upstream = socket.create_connection(self._upstream, timeout=SEND_TIMEOUT_S)
            with self._lock:
                self._sockets.add(upstream)
            upstream.sendall(self._forwarded(request))
            head, body = _read_head(upstream, time.monotonic() + SEND_TIMEOUT_S)
            client.settimeout(SEND_TIMEOUT_S)
            client.sendall(head)
            self._say("client %d: %s" % (number, head.split(b"\r\n", 1)[0].decode(errors="replace")))
            self._pump(client, upstream, connected, number, body)
        except OSError as error:
            if not self._stopping.is_set():
                self._say("client %d: %s" % (number, error))
        finally:
            with self._lock:
                self._sockets.discard(client)
                self._sockets.discard(upstream)
            client.close()
            if upstream is not None:
                upstream.close()
            self._say("client %d: closed after %.1f s" % (number, time.monotonic() - connected))

    def _forwarded(self, request):
        """The client's request for the upstream's path, naming the upstream as its host."""
        lines = request.split(b"\r\n")
        method, _, version = lines[0].split(b" ", 2)
        host = ("%s:%d" % self._upstream).encode()
        out = [b" ".join((method, self._path.encode(), version))]
        out += [b"Host: " + host if line.lower().startswith(b"host:") else line for line in lines[1:]]
        return b"\r\n".join(out)

    def _pump(self, client, upstream, connected, number, held):
        held = bytearray(held)
        stalls = self._schedule()
        stall = next(stalls, None)
        stalled_since = None
        while not self._stopping.is_set():
            now = time.monotonic() - connected
            if self._reset_after is not None and now >= self._reset_after:
                # Closed with a zero linger time, the socket sends a reset
                # rather than an orderly end. This thread is the only one
                # using it, so the close is not held back.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self._say("client %d: reset at %.2f s" % (number, now))
                return
            while stall is not None and now >= stall[0] + stall[1]:
                stall = next(stalls, None)
            in_stall = stall is not None and now >= stall[0]
            if in_stall and stalled_since is None:
                stalled_since = now
                self._say("client %d: stall at %.2f s for %.2f s" % (number, now, stall[0] + stall[1] - now))
            if not in_stall and held:
                if stalled_since is not None:
                    self._say("client %d: rush of %d bytes at %.2f s" % (number, len(held), now))
                client.sendall(held)
                held.clear()
            if not in_stall:
                stalled_since = None
            # Wake at the next edge of the schedule even when nothing comes.
            edge = None if stall is None else (stall[0] + stall[1] if in_stall else stall[0])
            if self._reset_after is not None:
                edge = self._reset_after if edge is None else min(edge, self._reset_after)
            wait = POLL_S if edge is None else min(POLL_S, max(0.0, edge - now))
            readable, _, _ = select.select([upstream, client], [], [], wait)
            if client in readable and not client.recv(4096):
                return  # the player went away
            if upstream in readable:
                data = upstream.recv(65536)
                if not data:
                    if not in_stall and held:
                        client.sendall(held)
                    return
                held += data
                if len(held) > HELD_LIMIT:
                    raise OSError("the client has not read %d bytes" % len(held))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--upstream", required=True, help="the station's address, on loopback")
    parser.add_argument("--host", default="127.0.0.1", help="a loopback address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    parser.add_argument("--schedule", default="none", help="none, every:PERIOD:LENGTH, random:SEED or reset:PERIOD")
    parser.add_argument("--log", action="store_true", help="print connections, stalls and rushes to stderr")
    args = parser.parse_args(argv)

    log = (lambda line: print("relay: " + line, file=sys.stderr, flush=True)) if args.log else None
    try:
        relay = StallRelay(args.upstream, args.schedule, args.port, args.host, log)
        relay.start()
    except (ValueError, OSError) as error:
        print("relay: %s" % error, file=sys.stderr)
        return 2
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    print("relay: %s -> %s with schedule %s" % (relay.url, args.upstream, args.schedule), flush=True)
    try:
        while not stop.wait(1.0):
            pass
    finally:
        relay.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
