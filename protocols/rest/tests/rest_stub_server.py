"""A small HTTP server that plays a REST API for the driver's tests.

Usage: rest_stub_server.py ROUTES_JSON [--tls CERT KEY]

It listens on 127.0.0.1 on a free port and prints {"port": N} first. Then it
prints one JSON line per request it receives, before answering it:
{"method", "path", "headers" (names in lower case), "body"}.

ROUTES_JSON maps "METHOD /path" to a list of answers, used in turn (the last
one repeats); an answer is {"status", "json" or "text", "delay", "location"},
or {"stream": N}: N bytes of a JSON object sent without a length, ending the
connection, or {"announce": N}: a length of N bytes announced and the first
few of them sent, then nothing until the client closes the connection, which
prints {"closed": path}.
A request without a route is answered 200 with {}.

With --tls it speaks HTTPS with the certificate chain CERT and its key KEY.
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = sys.argv[1:]
TLS = None
if "--tls" in ARGS:
    at = ARGS.index("--tls")
    TLS = ARGS[at + 1:at + 3]
    del ARGS[at:at + 3]
ROUTES = json.loads(ARGS[0])
SERVED = {}
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8") if length else ""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        key = f"{self.command} {self.path}"
        answers = ROUTES.get(key, [{}])
        # Requests arrive on several connections at once: one line each.
        with LOCK:
            sys.stdout.write(json.dumps(record) + "\n")
            sys.stdout.flush()
            index = min(SERVED.get(key, 0), len(answers) - 1)
            SERVED[key] = SERVED.get(key, 0) + 1
        answer = answers[index]
        time.sleep(answer.get("delay", 0))
        if "stream" in answer:
            self.stream(answer["stream"])
            return
        if "announce" in answer:
            self.announce(answer["announce"])
            return
        if "text" in answer:
            payload = answer["text"].encode("utf-8")
        else:
            payload = json.dumps(answer.get("json", {})).encode("utf-8")
        self.send_response(answer.get("status", 200))
        if "location" in answer:
            self.send_header("Location", answer["location"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def stream(self, size):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        head, tail = b'{"value": "', b'"}'
        chunk = b" " * 65536
        spaces = max(size - len(head) - len(tail), 0)
        try:
            self.wfile.write(head)
            for _ in range(spaces // len(chunk)):
                self.wfile.write(chunk)
            self.wfile.write(chunk[: spaces % len(chunk)] + tail)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def announce(self, size):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.write(b'{"value": "')
        # Waits for the client to give up on the rest: its end of the
        # connection, or a time-out far beyond any test's.
        self.connection.settimeout(120)
        try:
            closed = self.rfile.read(1) == b""
        except (OSError, ValueError):
            closed = True
        if closed:
            with LOCK:
                sys.stdout.write(json.dumps({"closed": self.path}) + "\n")
                sys.stdout.flush()

    do_GET = do_PUT = do_POST = do_PATCH = handle_any

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if TLS:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(TLS[0], TLS[1])
    # The handshake runs on the request's own thread, so a client that
    # refuses the certificate does not hold up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
print(json.dumps({"port": server.server_address[1]}), flush=True)
server.serve_forever()
