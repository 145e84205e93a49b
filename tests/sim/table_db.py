"""The table database on loopback: an HTTP server in a thread that records
every request and answers per table and command.

    db = TableDatabase()            # listens on 127.0.0.1, a free port
    db.answer("calibration", "getData", {"code": 0, "data": {"VER": "3.0.0"}})
    os.environ["MONGO_DB_API_URL"] = db.url    # or: db = serve_here()
    ...
    db.requests                     # [Request(table, command, content_type, body)]

    db.serve_calibration({28: table})   # the calibration store's requests, from tables
    db.fail("calibration", "getData", HTTP_ERROR, when=lambda body: ..., times=1)

An answer is a JSON value to send (status 200 unless given), a callable that
makes one from the request's body, or one of the faults: HTTP_ERROR (status
500, a text body), DROP (the connection closes with no answer), NOT_JSON,
HANG (no answer until the server stops or HANG_LIMIT passes). A command with
no answer gets code 1 "no answer for <table>/<command>".
"""

import http.server
import json
import os
import socket
import threading
import time
from dataclasses import dataclass

HTTP_ERROR = "http-error"
DROP = "drop"
NOT_JSON = "not-json"
HANG = "hang"
FAULTS = {HTTP_ERROR, DROP, NOT_JSON, HANG}

# A hung request never outlives this, even when a test forgets to stop.
HANG_LIMIT = 30.0
PREFIX = "/api/db/"
# A proxy one of these names would take the loopback requests elsewhere.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")


@dataclass
class Request:
    table: str
    command: str
    content_type: str
    body: object  # the decoded JSON body, or the raw bytes when it was not JSON


class TableDatabase:
    def __init__(self):
        self.requests = []
        self._answers = {}
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), daemon=True)
        self._thread.start()

    @property
    def url(self):
        host, port = self._server.server_address[:2]
        return f"http://{host}:{port}/api/db"

    def answer(self, table, command, reply, status=200, delay=0.0):
        """What the server answers to `command` on `table` from now on."""
        with self._lock:
            self._answers[(table, command)] = (reply, status, delay)

    def serve_calibration(self, tables, table="calibration"):
        """Answers the calibration store from `tables`, {frequency: the
        nested table of a calibration file at that frequency} (a file-mode
        store's `_CaliTable`), picked by each request's "frequency":
        "getFreqList" with the frequencies in the order given; "getData" and
        "getMultiData" (a "query-<n>" batch) with each asked path, walked
        name by name from the request's category ("GENERAL" is the table's
        top, "BOARD_<n>" that board), mapped to its value, null where the
        table has none. A request at a frequency with no table, or one that
        is no request, gets code 1 and a message. `answer` still replaces
        any of the three commands afterwards."""
        frequencies = list(tables)
        tables = {float(f): t for f, t in tables.items()}

        def one(body):
            try:
                root = tables[float(body["frequency"])]
                paths = body["query"]
            except (KeyError, TypeError, ValueError):
                return None
            if body.get("category", "GENERAL") != "GENERAL":
                root = root.get(body["category"], {})
            data = {}
            for path in paths:
                value = root
                for name in path.split("."):
                    value = value.get(name) if isinstance(value, dict) else None
                data[path] = value
            return data

        def get_data(body):
            data = one(body)
            if data is None:
                return {"code": 1, "message": f"no table for {body!r}"}
            return {"code": 0, "data": data, "message": ""}

        def get_multi_data(body):
            answers = {key: one(query) for key, query in body.items()}
            if any(a is None for a in answers.values()):
                return {"code": 1, "message": f"no table for {body!r}"}
            return {"code": 0, "data": answers, "message": ""}

        self.answer(table, "getFreqList", {"code": 0, "data": frequencies, "message": ""})
        self.answer(table, "getData", get_data)
        self.answer(table, "getMultiData", get_multi_data)

    def fail(self, table, command, fault, when=None, skip=0, times=None):
        """From now on answers `fault` (one of FAULTS, or a JSON reply) in
        place of the current answer to `command` on `table`, for the requests
        whose body `when` accepts (every one when None): the first `skip` of
        them go through, then `times` of them fail (all when None)."""
        found = self._reply_for(table, command)
        reply = found[0] if found else {"code": 1, "message": f"no answer for {table}/{command}"}
        lock = threading.Lock()
        count = {"seen": 0, "failed": 0}

        def answer(body):
            if when is None or when(body):
                with lock:
                    count["seen"] += 1
                    failing = count["seen"] > skip and (times is None or count["failed"] < times)
                    count["failed"] += failing
                if failing:
                    return fault
            return reply(body) if callable(reply) else reply

        self.answer(table, command, answer)

    def commands(self):
        return [(r.table, r.command) for r in self.requests]

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def _reply_for(self, table, command):
        with self._lock:
            return self._answers.get((table, command))

    def _handler_class(self):
        db = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                try:
                    body = json.loads(raw)
                except ValueError:
                    body = raw
                path = self.path[len(PREFIX):] if self.path.startswith(PREFIX) else self.path
                table, _, command = path.partition("/table/")
                with db._lock:
                    db.requests.append(Request(table, command, self.headers.get("Content-Type", ""), body))
                found = db._reply_for(table, command)
                if found is None:
                    found = ({"code": 1, "message": f"no answer for {table}/{command}"}, 200, 0.0)
                reply, status, delay = found
                if delay:
                    time.sleep(delay)
                if callable(reply):
                    reply = reply(body)
                if isinstance(reply, str) and reply in FAULTS:
                    self._fault(reply)
                    return
                self._send(status, json.dumps(reply).encode())

            def _fault(self, fault):
                if fault == HTTP_ERROR:
                    self._send(500, b"Internal Server Error", "text/plain")
                elif fault == NOT_JSON:
                    self._send(200, b"<html>not a table</html>", "text/html")
                elif fault == HANG:
                    db._stopping.wait(HANG_LIMIT)
                    self.close_connection = True
                else:
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)

            def _send(self, status, payload, content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        return Handler


def serve_here():
    """A TableDatabase that this process's requests reach (for a child
    process of its own; a test takes the table_db fixture): no proxy in the
    way and MONGO_DB_API_URL pointing at it."""
    db = TableDatabase()
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    os.environ["MONGO_DB_API_URL"] = db.url
    return db


def unused_url():
    """The URL of a loopback port where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/api/db"
