#!/usr/bin/python3
"""A misbehaving radio server on loopback, for the media engine's fault tests.

Each path is one way a station can fail:

  /ok          a good MP3 stream (ICY metadata when asked for, titles and
               station name in Windows-1250 bytes)
  /silent      accepts, reads the request, never answers
  /close       accepts and closes without a word
  /404 /403 /500 /503   that HTTP status
  /busy        503 with "Retry-After: 10", as a station at capacity says it
  /longhead    200 whose head has a 64 KiB line
  /nothttp     a first line that is no HTTP status line
  /nameonly    good audio for 3 s with the station's name in Windows-1250 and
               no titles, then the connection is closed
  /html        200 with an HTML page
  /short       200 with a one-line text, shorter than a network packet
  /garbage     200 audio/mpeg with random bytes
  /trickle     200 audio/mpeg, one byte a second
  /drop        good audio for 3 s, then the connection is closed
  /brief       0.3 s of audio, then the connection is closed, as a station
               whose source keeps failing sends
  /reset       good audio for 3 s, then the connection is reset
  /badmeta     ICY metadata that lies about its length, oversized blocks, junk
  /ratechange  MP3 switching between 44.1 kHz stereo and 22.05 kHz mono
  /realtime    a good MP3 stream sent in real time from the first byte, with
               no burst on connect
  /bigburst    11 s of audio at once on connect, then real time, as a station
               with an oversized burst (or a network's rush) gives
  /firstalone  a quarter of a second of audio, then nothing for 5 s on the
               open connection, then real time: a first packet that comes alone
  /redirect    302 to /ok
  /loop        302 to itself
  /tofile      302 to file:///etc/passwd
  /todata      302 to a data: URL holding MP3 bytes
  /toprivate   302 to /ok on 10.0.0.1, a private network's address
  /toname      302 to /ok on this server, by the name "localhost"
  /escapes     302 to a file: URL written with terminal escape sequences
  /hugerate    200 with a WAVE stream of 768 kHz stereo
  /manychannels  200 with a WAVE stream of 48 kHz in 16 channels

GET /_heal/NAME makes /NAME behave like /ok from then on; /_break/NAME undoes it;
/_count/NAME answers how many requests for /NAME came so far; /_times/NAME
when each came, in seconds since the first, space-separated.
Run:  python3 -m testkit.fault_server [--port 0]   prints "PORT <n>" once it listens.
"""

import argparse
import base64
import math
import os
import random
import shutil
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"

TITLE = "Pjesma o čaši i žutom suncu".encode("cp1250")
STATION = "Radio Žuti Kolovoz".encode("cp1250")
META_INTERVAL = 8192


def make_mp3(path, rate, channels, bitrate, freq):
    subprocess.run([FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency={}:sample_rate={}:duration=12".format(freq, rate), "-ac", str(channels),
                    "-c:a", "libmp3lame", "-b:a", bitrate, "-write_xing", "0", "-id3v2_version", "0",
                    "-f", "mp3", path], check=True)
    with open(path, "rb") as f:
        return f.read()


class Audio:
    """Two MP3 encodings of a tone, made once per server run."""

    def __init__(self):
        workdir = tempfile.mkdtemp(prefix="rj-fault-")
        try:
            self.stereo = make_mp3(os.path.join(workdir, "a.mp3"), 44100, 2, "128k", 440)
            self.mono = make_mp3(os.path.join(workdir, "b.mp3"), 22050, 1, "64k", 660)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        self.stereo_rate = 128000 // 8
        self.mono_rate = 64000 // 8


class Sender:
    """Writes audio at its bit rate, inserting ICY metadata when asked for."""

    def __init__(self, sock, metadata, block_maker=None):
        self.sock = sock
        self.metadata = metadata
        self.until_meta = META_INTERVAL
        self.block_maker = block_maker or (lambda: icy_block(b"StreamTitle='" + TITLE + b"';"))

    def write(self, data):
        if not self.metadata:
            self.sock.sendall(data)
            return
        while data:
            take = min(len(data), self.until_meta)
            self.sock.sendall(data[:take])
            data = data[take:]
            self.until_meta -= take
            if self.until_meta == 0:
                self.sock.sendall(self.block_maker())
                self.until_meta = META_INTERVAL

    def paced(self, audio, byte_rate, seconds=None, burst_seconds=1.0):
        """Sends `audio` in a loop at `byte_rate`, after a burst; forever when seconds is None."""
        start = time.monotonic()
        sent = 0
        pos = 0
        burst = int(byte_rate * burst_seconds)
        while seconds is None or time.monotonic() - start < seconds:
            allowed = burst + int((time.monotonic() - start) * byte_rate)
            if sent < allowed:
                chunk = min(allowed - sent, 4096)
                piece = audio[pos:pos + chunk]
                if not piece:
                    pos = 0
                    continue
                self.write(piece)
                pos += len(piece)
                sent += len(piece)
            else:
                time.sleep(0.02)


def icy_block(text):
    length = (len(text) + 15) // 16
    return bytes([length]) + text.ljust(length * 16, b"\0")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = sock.recv(4096)
                if not piece:
                    return
                request += piece
                if len(request) > 65536:
                    return
        except OSError:
            return
        arrived = time.monotonic()
        head = request.split(b"\r\n\r\n", 1)[0].decode("latin-1")
        lines = head.split("\r\n")
        try:
            path = lines[0].split(" ")[1].split("?")[0]
        except IndexError:
            return
        metadata = any(l.lower().replace(" ", "") == "icy-metadata:1" for l in lines[1:])
        name = path.strip("/")
        server = self.server
        try:
            if name.startswith("_count/"):
                with server.lock:
                    count = server.requests.get(name.split("/", 1)[1], 0)
                self.reply(sock, "200 OK", "text/plain", b"%d\n" % count)
                return
            if name.startswith("_times/"):
                with server.lock:
                    times = list(server.times.get(name.split("/", 1)[1], []))
                text = " ".join("{:.3f}".format(t - times[0]) for t in times)
                self.reply(sock, "200 OK", "text/plain", text.encode() + b"\n")
                return
            if name.startswith("_heal/") or name.startswith("_break/"):
                verb, target = name.split("/", 1)
                with server.lock:
                    if verb == "_heal":
                        server.healed.add(target)
                    else:
                        server.healed.discard(target)
                self.reply(sock, "200 OK", "text/plain", b"ok\n")
                return
            with server.lock:
                server.requests[name] = server.requests.get(name, 0) + 1
                server.times.setdefault(name, []).append(arrived)
                if name in server.healed:
                    name = "ok"
            getattr(self, "case_" + name, self.case_unknown)(sock, metadata)
        except (OSError, ValueError):
            pass

    # -- helpers ----------------------------------------------------------
    @staticmethod
    def reply(sock, status, content_type, body, extra=""):
        sock.sendall("HTTP/1.0 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}\r\n".format(
            status, content_type, len(body), extra).encode() + body)

    @staticmethod
    def audio_head(sock, metadata, extra=b""):
        head = b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: " + STATION + b"\r\n"
        if metadata:
            head += "icy-metaint: {}\r\n".format(META_INTERVAL).encode()
        sock.sendall(head + extra + b"\r\n")

    # -- cases ------------------------------------------------------------
    def case_unknown(self, sock, metadata):
        self.reply(sock, "404 Not Found", "text/plain", b"no such case\n")

    def case_ok(self, sock, metadata):
        self.audio_head(sock, metadata)
        Sender(sock, metadata).paced(self.server.audio.stereo, self.server.audio.stereo_rate)

    def case_realtime(self, sock, metadata):
        self.audio_head(sock, metadata)
        Sender(sock, metadata).paced(self.server.audio.stereo, self.server.audio.stereo_rate, burst_seconds=0.0)

    def case_bigburst(self, sock, metadata):
        self.audio_head(sock, metadata)
        Sender(sock, metadata).paced(self.server.audio.stereo, self.server.audio.stereo_rate, burst_seconds=11.0)

    def case_firstalone(self, sock, metadata):
        self.audio_head(sock, metadata)
        sender = Sender(sock, metadata)
        sender.write(self.server.audio.stereo[:self.server.audio.stereo_rate // 4])
        if self.server.stopping.wait(5.0):
            return
        sender.paced(self.server.audio.stereo, self.server.audio.stereo_rate, burst_seconds=0.0)

    def case_nameonly(self, sock, metadata):
        self.audio_head(sock, False)
        Sender(sock, False).paced(self.server.audio.stereo, self.server.audio.stereo_rate, seconds=3)

    def case_longhead(self, sock, metadata):
        self.audio_head(sock, False, extra=b"X-Filler: " + b"x" * 65536 + b"\r\n")
        Sender(sock, False).paced(self.server.audio.stereo, self.server.audio.stereo_rate, seconds=5)

    def case_nothttp(self, sock, metadata):
        sock.sendall(b"SOURCE / ICE/1.0\r\ncontent-type: audio/mpeg\r\n\r\n")

    def case_silent(self, sock, metadata):
        sock.settimeout(None)
        while not self.server.stopping.wait(0.5):
            pass

    def case_close(self, sock, metadata):
        pass

    def status(self, sock, code, text):
        self.reply(sock, "{} {}".format(code, text), "text/html", b"<html><body>" + text.encode() + b"</body></html>")

    def case_404(self, sock, metadata):
        self.status(sock, 404, "Not Found")

    def case_403(self, sock, metadata):
        self.status(sock, 403, "Forbidden")

    def case_500(self, sock, metadata):
        self.status(sock, 500, "Internal Server Error")

    def case_503(self, sock, metadata):
        self.status(sock, 503, "Service Unavailable")

    def case_busy(self, sock, metadata):
        self.reply(sock, "503 Service Unavailable", "text/plain", b"full\n", extra="Retry-After: 10\r\n")

    def case_html(self, sock, metadata):
        page = b"<!DOCTYPE html><html><head><title>Radio</title></head><body>" + b"<p>Listen live!</p>" * 200 \
            + b"</body></html>"
        self.reply(sock, "200 OK", "text/html; charset=utf-8", page)

    def case_short(self, sock, metadata):
        self.reply(sock, "200 OK", "text/plain", b"Station offline, back soon.\n")

    def case_garbage(self, sock, metadata):
        self.audio_head(sock, False)
        rng = random.Random(7)
        while not self.server.stopping.is_set():
            sock.sendall(bytes(rng.getrandbits(8) for _ in range(1600)))
            time.sleep(0.1)

    def case_trickle(self, sock, metadata):
        self.audio_head(sock, False)
        for byte in self.server.audio.stereo:
            if self.server.stopping.wait(1.0):
                return
            sock.sendall(bytes([byte]))

    def case_drop(self, sock, metadata):
        self.audio_head(sock, metadata)
        Sender(sock, metadata).paced(self.server.audio.stereo, self.server.audio.stereo_rate, seconds=3)

    def case_brief(self, sock, metadata):
        self.audio_head(sock, metadata)
        Sender(sock, metadata).write(self.server.audio.stereo[:int(self.server.audio.stereo_rate * 0.3)])

    def case_reset(self, sock, metadata):
        self.case_drop(sock, metadata)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def case_badmeta(self, sock, metadata):
        self.audio_head(sock, True)
        rng = random.Random(11)
        blocks = [
            lambda: icy_block(b"StreamTitle='" + b"x" * 4000 + b"';"),  # the largest block there is
            lambda: icy_block(b"StreamTitle='unterminated"),
            lambda: bytes([255]) + bytes(rng.getrandbits(8) for _ in range(4080)),  # junk
            lambda: icy_block(b"StreamUrl='http://example.invalid/';"),  # no title at all
            lambda: icy_block(b"StreamTitle='\xff\xfe\x00\x01 broken';"),
        ]
        counter = {"n": 0}

        def next_block():
            counter["n"] += 1
            return blocks[counter["n"] % len(blocks)]()

        Sender(sock, True, next_block).paced(self.server.audio.stereo, self.server.audio.stereo_rate)

    def case_ratechange(self, sock, metadata):
        self.audio_head(sock, metadata)
        sender = Sender(sock, metadata)
        audio = self.server.audio
        while not self.server.stopping.is_set():
            sender.paced(audio.stereo, audio.stereo_rate, seconds=3, burst_seconds=0.5)
            sender.paced(audio.mono, audio.mono_rate, seconds=3, burst_seconds=0)

    def case_redirect(self, sock, metadata):
        sock.sendall(b"HTTP/1.0 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n")

    def case_loop(self, sock, metadata):
        sock.sendall(b"HTTP/1.0 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n")

    @staticmethod
    def redirect_to(sock, location):
        sock.sendall(b"HTTP/1.0 302 Found\r\nLocation: " + location + b"\r\nContent-Length: 0\r\n\r\n")

    def case_tofile(self, sock, metadata):
        self.redirect_to(sock, b"file:///etc/passwd")

    def case_todata(self, sock, metadata):
        self.redirect_to(sock, b"data:audio/mpeg;base64," + base64.b64encode(self.server.audio.stereo[:4096]))

    def case_toprivate(self, sock, metadata):
        self.redirect_to(sock, b"http://10.0.0.1:%d/ok" % self.server.server_address[1])

    def case_toname(self, sock, metadata):
        self.redirect_to(sock, b"http://localhost:%d/ok" % self.server.server_address[1])

    def case_escapes(self, sock, metadata):
        # ESC sequences that clear a terminal and retitle it, a bell, and
        # the C1 control CSI in UTF-8.
        self.redirect_to(sock, b"file:///\x1b[2J\x1b]0;owned\x07red\x1b[31m\xc2\x9b0m")

    def wave(self, sock, rate, channels):
        """A tone as 16-bit PCM in a WAVE stream of endless length."""
        head = b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVEfmt " + struct.pack(
            "<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16) + b"data" \
            + struct.pack("<I", 0xFFFFFFFF)
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/x-wav\r\n\r\n" + head)
        second = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))) * channels
                          for i in range(rate))
        while not self.server.stopping.is_set():
            sock.sendall(second)
            time.sleep(1.0)

    def case_hugerate(self, sock, metadata):
        self.wave(sock, 768000, 2)

    def case_manychannels(self, sock, metadata):
        self.wave(sock, 48000, 16)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        self.audio = Audio()
        self.lock = threading.Lock()
        self.healed = set()
        self.requests = {}
        self.times = {}
        self.stopping = threading.Event()
        super().__init__(("127.0.0.1", port), Handler)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    args = parser.parse_args(argv)
    server = Server(args.port)
    import signal
    signal.signal(signal.SIGTERM, lambda *_: (server.stopping.set(), threading.Thread(target=server.shutdown).start()))
    print("PORT {}".format(server.server_address[1]), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
