"""The demo account service of `make run`: one account, on loopback only, for trying Korvane.

A real installation points KORVANE_AUTH_BASE_URL at its organisation's account service; this one
is never started by the installed units. It answers the exchanges of the account session:

  POST /signin/email-password  {"email", "password"}  ->  {"session": {...}} or {"error": ...}
  POST /token                  {"refreshToken"}       ->  the session's fields, or {"error": ...}
  POST /user/password/reset    {"email", ...}         ->  {"error": ...} (it sends no e-mail)

Signing out forgets the session on Korvane's side only. The refresh tokens it handed out are kept
as SHA-256 digests in the state file, so a saved session is restored after a restart.

  demo_account_service.py --port N --state FILE

Once it listens it prints one line, the account to sign in with. A port already taken is said
with the process that holds it, and the exit status is 1.
"""
import argparse
import errno
import hashlib
import hmac
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

EMAIL = "demo@example.com"
PASSWORD = "korvane-demo"
USER_ID = "demo-user"
TOKEN_LIFETIME_S = 3600
# Bounds on what a local peer can make it hold.
MOST_BODY_BYTES = 16 * 1024
MOST_REFRESH_TOKENS = 32
MOST_CONNECTIONS = 8
IDLE_TIMEOUT_S = 10


class Accounts:
    """The one demo account and the refresh tokens it handed out (digests only, newest last)."""

    def __init__(self, state_path):
        self.state_path = state_path
        self.lock = threading.Lock()
        self.digests = []
        try:
            with open(state_path) as saved:
                kept = json.load(saved).get("refreshTokens", [])
            self.digests = [d for d in kept if isinstance(d, str)][-MOST_REFRESH_TOKENS:]
        except (OSError, ValueError, AttributeError):
            pass

    def answer(self, path, body):
        """The status and JSON answer to a POST of body (bytes) to path. Refusals are answered
        200 with an "error", as the account session reads them from the body."""
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            request = None
        if not isinstance(request, dict):
            return 200, {"error": "invalid-request"}
        if path == "/signin/email-password":
            return self.sign_in(request.get("email"), request.get("password"))
        if path == "/token":
            return self.refresh(request.get("refreshToken"))
        if path == "/user/password/reset":
            return 200, {"error": "The demo account service sends no e-mail."}
        return 404, {"error": "not-found"}

    def sign_in(self, email, password):
        if not isinstance(email, str) or not isinstance(password, str):
            return 200, {"error": "invalid-request"}
        known = hmac.compare_digest(email.strip().lower().encode(), EMAIL.encode())
        if not (hmac.compare_digest(password.encode(), PASSWORD.encode()) and known):
            return 200, {"error": "invalid-email-password"}
        return 200, {"session": self.new_session(None)}

    def refresh(self, token):
        fields = self.new_session(self.digest(token)) if isinstance(token, str) and token else None
        if fields is None:
            return 200, {"error": "invalid-refresh-token"}
        return 200, fields

    def new_session(self, replaced):
        """Fresh tokens; replaced, the digest of a refresh token, must be one handed out."""
        refresh = secrets.token_urlsafe(32)
        with self.lock:
            if replaced is not None:
                if replaced not in self.digests:
                    return None
                self.digests.remove(replaced)
            self.digests = (self.digests + [self.digest(refresh)])[-MOST_REFRESH_TOKENS:]
            self.save()
        return {"accessToken": secrets.token_urlsafe(32), "refreshToken": refresh,
                "accessTokenExpiresIn": TOKEN_LIFETIME_S,
                "user": {"id": USER_ID, "email": EMAIL, "metadata": {}}}

    @staticmethod
    def digest(token):
        return hashlib.sha256(token.encode("utf-8", "replace")).hexdigest()

    def save(self):
        """Written whole beside the old file, then moved over it; owner only."""
        temporary = self.state_path + ".new"
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as written:
            json.dump({"refreshTokens": self.digests}, written)
        os.replace(temporary, self.state_path)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT_S

    def do_POST(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= MOST_BODY_BYTES:
            self.send(413, {"error": "request-too-large"})
            self.close_connection = True
            return
        status, answer = self.server.accounts.answer(self.path, self.rfile.read(length))
        self.send(status, answer)

    def do_GET(self):
        self.send(405, {"error": "method-not-allowed"})

    def send(self, status, answer):
        payload = json.dumps(answer).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, accounts):
        self.accounts = accounts
        self.slots = threading.BoundedSemaphore(MOST_CONNECTIONS)
        super().__init__(("127.0.0.1", port), Handler)

    def process_request(self, request, client_address):
        # A peer past the share of connections is closed at once rather than queued.
        if not self.slots.acquire(blocking=False):
            self.shutdown_request(request)
            return
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()


def holder_of(port):
    """Who listens on the TCP port, as ss tells it: "process 123 (name)", or what is known."""
    try:
        listing = subprocess.run(["ss", "-Hltnp", "sport = :%d" % port], capture_output=True, text=True,
                                 timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "another process"
    found = re.search(r'\("([^"]+)",pid=(\d+)', listing)
    if found:
        return "process %s (%s)" % (found.group(2), found.group(1))
    return "a process of another user" if listing.strip() else "another process"


def main():
    parser = argparse.ArgumentParser(description="The demo account service of make run (loopback only).")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--state", required=True, help="where the refresh tokens' digests are kept")
    options = parser.parse_args()
    try:
        server = Server(options.port, Accounts(options.state))
    except OSError as error:
        taken = " by " + holder_of(options.port) if error.errno == errno.EADDRINUSE else ""
        print("The demo account service cannot listen on 127.0.0.1:%d: %s%s. Stop it, or free the port, "
              "and start again." % (options.port, error.strerror, taken), file=sys.stderr)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("Sign in to the window as %s with the password %s (the demo account service on 127.0.0.1:%d)."
          % (EMAIL, PASSWORD, options.port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
