#!/usr/bin/python3
"""A small forwarding HTTP proxy on loopback, for the engine's proxy test.

Prints "PORT <n>" once it listens. Forwards "GET http://127.x.y.z:port/..."
requests to that loopback address only and pipes the answer back. A plain
"GET /_count" answers how many requests it forwarded so far.
"""

import argparse
import socket
import socketserver
import sys
import threading
import urllib.parse


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.lock = threading.Lock()
        self.forwarded = 0


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        head = b""
        while b"\r\n\r\n" not in head:
            piece = sock.recv(4096)
            if not piece or len(head) > 65536:
                return
            head += piece
        head, rest = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = (lines[0].split(" ") + ["", "", ""])[:3]
        if target == "/_count":
            with self.server.lock:
                body = b"%d\n" % self.server.forwarded
            sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            return
        address = urllib.parse.urlsplit(target)
        if method != "GET" or address.scheme != "http" or not (address.hostname or "").startswith("127."):
            sock.sendall(b"HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with self.server.lock:
            self.server.forwarded += 1
        path = address.path or "/"
        if address.query:
            path += "?" + address.query
        fields = [l for l in lines[1:] if not l.lower().startswith(("proxy-", "connection:"))]
        request = "\r\n".join(["{} {} HTTP/1.0".format(method, path)] + fields + ["Connection: close", "", ""])
        try:
            upstream = socket.create_connection((address.hostname, address.port or 80), timeout=10)
        except OSError:
            sock.sendall(b"HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            upstream.sendall(request.encode("latin-1") + rest)
            upstream.settimeout(None)
            sock.settimeout(None)
            try:
                while True:
                    data = upstream.recv(16384)
                    if not data:
                        break
                    sock.sendall(data)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Proxy(args.port)
    print("PORT", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # until the test closes our stdin or stops us
    server.shutdown()


if __name__ == "__main__":
    main()
