#!/usr/bin/python3
"""The account service's dashboard functions (and its sign-in) played over
plain HTTP on 127.0.0.1, for the desktop's dashboard tests.

Usage: dashboard_stub.py SCRIPT_JSON

Prints {"port": N} first, then one JSON line per request as it arrives:
{"method", "path", "headers" (names in lower case), "body"}.

SCRIPT_JSON maps "METHOD /path" to a list of answers used in turn (the last
one repeats). An answer is one of
  {"status": S, "json": VALUE} or {"status": S, "text": TEXT}
  {"redirect": LOCATION, "status": 307}   a redirect, relative or absolute
  {"silence": true}                       holds the request, never answers
  {"oversize": N}                         status 200 with N bytes of body
  {"page": true}                          a generator answer built from the
                                          posted description (see page_for)
A request without a route is answered 200 with {}.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
SERVED = {}
LOCK = threading.Lock()
MAX_BODY = 64 * 1024 * 1024


def next_answer(route):
    with LOCK:
        answers = SCRIPT.get(route)
        if not answers:
            return {"status": 200, "json": {}}
        index = SERVED.get(route, 0)
        SERVED[route] = index + 1
        return answers[min(index, len(answers) - 1)]


def qml_string(text):
    return json.dumps(text)


def page_for(description):
    """A dashboard page with one card per described card: its title and the
    last value on its topic, read through the DashboardFeed type of the
    viewer that shows it."""
    broker = description.get("broker", {})
    cards = []
    for card in description.get("cards", []):
        cards.append("""
        Rectangle {
            objectName: "card_%(index)d"
            width: 260; height: 120; radius: 8; color: "#ffffff"; border.color: "#c9d3df"
            property string topic: %(topic)s
            Column {
                anchors.centerIn: parent; spacing: 6
                Text { text: %(title)s; font.pixelSize: 18; color: "#33475b" }
                Text {
                    objectName: "value_%(index)d"
                    text: (feed.values[parent.parent.topic] || "-") + " " + %(unit)s
                    font.pixelSize: 30; font.bold: true; color: "#1d6fb8"
                }
            }
        }""" % {"index": len(cards), "topic": qml_string(card.get("topic", "")),
                 "title": qml_string(card.get("title", "")), "unit": qml_string(card.get("unit", ""))})
    topics = [card.get("topic", "") for card in description.get("cards", [])]
    qml = """import QtQuick
import KvDashboard

Rectangle {
    width: 640; height: 360; color: "#eef2f6"
    DashboardFeed {
        id: feed
        host: %(host)s; port: %(port)d
        username: %(user)s; password: %(password)s
        topics: %(topics)s
    }
    Column {
        anchors.fill: parent; anchors.margins: 24; spacing: 16
        Text { text: %(title)s; font.pixelSize: 24; font.bold: true; color: "#1f2d3d" }
        Row { spacing: 16
%(cards)s
        }
    }
}
""" % {"host": qml_string(broker.get("host", "")), "port": int(broker.get("port", 0)),
       "user": qml_string(broker.get("username", "")), "password": qml_string(broker.get("password", "")),
       "topics": json.dumps(topics), "title": qml_string(description.get("title", "")), "cards": "".join(cards)}
    qrc = '<RCC><qresource prefix="/dashboard"><file>Dashboard.qml</file></qresource></RCC>'
    return {"data": {"qrc": qrc, "qml": qml, "qrcFileName": "dashboard.qrc", "qmlFileName": "Dashboard.qml"}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = min(int(self.headers.get("Content-Length") or 0), MAX_BODY)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        line = {"method": self.command, "path": self.path,
                "headers": {name.lower(): value for name, value in self.headers.items()}, "body": body}
        print(json.dumps(line), flush=True)
        answer = next_answer("%s %s" % (self.command, self.path))
        try:
            self.answer(answer, body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def answer(self, answer, body):
        if answer.get("silence"):
            time.sleep(3600)
            return
        if "redirect" in answer:
            self.send_response(answer.get("status", 307))
            self.send_header("Location", answer["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "oversize" in answer:
            size = answer["oversize"]
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b" " * 65536
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= len(chunk)
            return
        if answer.get("page"):
            data = json.dumps(page_for(json.loads(body))).encode()
        elif "json" in answer:
            data = json.dumps(answer["json"]).encode()
        else:
            data = answer.get("text", "").encode()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
