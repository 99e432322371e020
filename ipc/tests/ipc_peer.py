#!/usr/bin/python3
"""An independent client of the service's local socket, written from the wire
format alone: each frame is a 4-byte big-endian length and compact JSON.

usage: ipc_peer.py ENDPOINT CALLS
CALLS is a JSON array of [method, params] or [method, params, expectedRevision].
Each call is answered on its own output line with the response object; events
that arrive meanwhile are printed as they come. When the service closes the
connection before answering, the line {"closed": true} ends the output.
"""
import json
import socket
import struct
import sys

MAX_FRAME = 4194304


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(sock):
    header = read_exact(sock, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    if length > MAX_FRAME:
        raise ValueError("frame of %d bytes exceeds the limit" % length)
    payload = read_exact(sock, length)
    return None if payload is None else json.loads(payload.decode("utf-8"))


def write_message(sock, message):
    payload = json.dumps(message, separators=(",", ":")).encode("utf-8")
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def main():
    endpoint, calls = sys.argv[1], json.loads(sys.argv[2])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(endpoint)
    for number, call in enumerate(calls, start=1):
        request = {"v": 1, "id": str(number), "method": call[0],
                   "params": call[1] if len(call) > 1 else {}}
        if len(call) > 2:
            request["expectedRevision"] = call[2]
        try:
            write_message(sock, request)
        except OSError:
            print(json.dumps({"closed": True}), flush=True)
            return 0
        while True:
            try:
                message = read_message(sock)
            except ConnectionResetError:
                message = None
            if message is None:
                print(json.dumps({"closed": True}), flush=True)
                return 0
            print(json.dumps(message, sort_keys=True), flush=True)
            if "event" not in message and message.get("id") == request["id"]:
                break
    return 0


if __name__ == "__main__":
    sys.exit(main())
