#!/usr/bin/python3
"""A TLS stand-in for the account service: answers sign-in and token refresh
for one user, on a loopback port it prints on its first line."""
import http.server
import json
import ssl
import sys

USER = {"id": "user-1", "email": "user@example.com", "metadata": {}}
REFRESH = "refresh-1"
PASSWORD = "secret"


def session():
    return {"accessToken": "access-1", "refreshToken": REFRESH, "accessTokenExpiresIn": 3600, "user": USER}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 65536)
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            body = {}
        if self.path == "/token":
            answer = session() if body.get("refreshToken") == REFRESH else {"error": "invalid-refresh-token"}
        elif self.path == "/signin/email-password":
            ok = body.get("email") == USER["email"] and body.get("password") == PASSWORD
            answer = {"session": session()} if ok else {"error": "invalid-email-password"}
        else:
            answer = {"error": "not-found"}
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    certificate, key = sys.argv[1], sys.argv[2]
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
