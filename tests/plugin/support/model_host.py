#!/usr/bin/python3
"""A scripted model host on the loopback interface, for the download tests.

Prints "PORT <n>" once it listens. Then reads route lines on standard input:

    ROUTE <path> key=value ...

and answers each with "OK". Keys (all optional):
    status=<code>     the answer's status (default 200)
    size=<bytes>      body bytes sent (default 0)
    length=<n>|none   the announced Content-Length (default: size)
    close=<bytes>     close the connection after that many body bytes
    stall=<bytes>     after that many body bytes send nothing more, keep the connection
    redirects=<n>     answer n redirects (302) before the file
    location=<url>    answer one redirect (302) to that address instead

Every request is reported on standard output as "GET <path>", in order.
With MODEL_HOST_CERT and MODEL_HOST_KEY set (PEM files) it speaks HTTPS.
The body is the repeated pattern "QUENDA01" so tests can check the bytes.
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

PATTERN = b"QUENDA01"
routes = {}
out_lock = threading.Lock()
stop = threading.Event()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def body(count):
    block = PATTERN * 8192
    while count > 0:
        piece = block[: min(count, len(block))]
        yield piece
        count -= len(piece)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        say("GET " + self.path)
        parsed = urllib.parse.urlsplit(self.path)
        route = routes.get(parsed.path)
        if route is None:
            self.send_error(404)
            return
        hop = int(urllib.parse.parse_qs(parsed.query).get("hop", ["0"])[0])
        if "location" in route or hop < int(route.get("redirects", 0)):
            self.send_response(302)
            self.send_header("Location", route.get("location", f"{parsed.path}?hop={hop + 1}"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = int(route.get("size", 0))
        self.send_response(int(route.get("status", 200)))
        length = route.get("length", str(size))
        if length != "none":
            self.send_header("Content-Length", length)
        self.end_headers()
        limit = size
        for key in ("close", "stall"):
            if key in route:
                limit = min(limit, int(route[key]))
        try:
            for piece in body(limit):
                self.wfile.write(piece)
            self.wfile.flush()
            if "stall" in route:
                stop.wait(60)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if os.environ.get("MODEL_HOST_CERT"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.environ["MODEL_HOST_CERT"], os.environ["MODEL_HOST_KEY"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(f"PORT {server.server_address[1]}")
    for line in sys.stdin:
        words = line.split()
        if len(words) >= 2 and words[0] == "ROUTE":
            routes[words[1]] = dict(word.split("=", 1) for word in words[2:])
            say("OK")
    stop.set()
    server.shutdown()


if __name__ == "__main__":
    main()
