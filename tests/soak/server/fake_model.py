"""A model service of the soak's own, OpenAI-compatible enough for the server's lanes.

The soak names in the prompt how the service answers ("soak:<ending>:<id>"), so the driver knows
what the whole stream would have been and how it ends: whole (normal, slow), cut by a FIN inside a
chunked body, reset, or ended early by TLS close_notify (over TLS).

It reads each request as a service written in Go would: member names matched regardless of case
(with Unicode case folding, so "\u017ftream" is "stream"), the last of a name counting; and again
with the first of a name counting, as other decoders do. A request in which it finds anything but
the lane's own model, streaming and usage report is a misread: it is kept in `misread` and answered
400, which no lane operation takes for a sound answer.
"""

import json
import random
import re
import socket
import ssl
import struct
import threading
import time

ENDINGS = ["normal", "slow", "cut", "reset", "close_notify"]
# The models the soak's server is set up to run, one per lane.
LANE_MODELS = {"soak-main", "soak-librarian", "soak-vision"}


def full_stream(ident):
    """Every byte the service would send for this request, [DONE] included."""
    rng = random.Random(ident)
    events = []
    for i in range(rng.choice([1, 3, 10, 60])):
        text = "w%d " % i * rng.choice([1, 4, 40, 400])
        events.append({"choices": [{"index": 0, "delta": {"content": text}}]})
    events.append({"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}]})
    events.append({"choices": [], "usage": {"prompt_tokens": 7, "completion_tokens": len(events)}})
    return b"".join(b"data: " + json.dumps(e).encode() + b"\n\n" for e in events) + b"data: [DONE]\n\n"


# Members an app may send that readers could take for the lane's own: names in another case, with
# a character that folds onto one of their letters (raw or escaped), with escaped letters, repeated.
APP_SPELLINGS = [
    '"Model":"EXPENSIVE-MODEL"', '"STREAM":false', '"Stream_Options":{"include_usage":false}',
    '"stream_options":{"Include_Usage":false,"x":1}', '"\\u017ftream":false', '"\\u017fTREAM_OPTIONS":{}',
    '"stream_options":{"include_u\\u017fage":false}', '"\u017ftream":false', '"mod\\u0065l":"EXPENSIVE-MODEL"',
    '"model":"EXPENSIVE-MODEL","MODEL":"EXPENSIVE-MODEL"', '"stream":false,"stream":false',
]


def app_body(rng, content):
    """A lane request's body as an app may send it: its messages, and now and then members of the
    lane's names in any of the spellings above, before or after them."""
    members = ['"messages":' + json.dumps([{"role": "user", "content": content}])]
    for _ in range(rng.choice([0, 0, 1, 2, 3])):
        members.insert(rng.randint(0, len(members)), rng.choice(APP_SPELLINGS))
    return ("{" + ",".join(members) + "}").encode()


def read_regardless_of_case(body, last_wins=True):
    """The request as a decoder that matches names regardless of case (with Unicode case folding)
    reads it: Go's keeps the last of a name, others the first."""

    def members(pairs):
        read = {}
        for name, value in pairs if last_wins else reversed(pairs):
            read[name.casefold()] = value
        return read

    return json.loads(body, object_pairs_hook=members)


def misreading(body):
    """What a service would run other than the lane's members, or None."""
    for last_wins in (True, False):
        try:
            read = read_regardless_of_case(body, last_wins)
        except ValueError as e:
            return "no JSON: %r" % e
        options = read.get("stream_options")
        include_usage = options.get("include_usage") if isinstance(options, dict) else None
        if read.get("model") not in LANE_MODELS or read.get("stream") is not True or include_usage is not True:
            return "read with the %s of a name: model %r, stream %r, include_usage %r" % (
                "last" if last_wins else "first", read.get("model"), read.get("stream"), include_usage)
    return None


class FakeModelService:
    def __init__(self, tls_files=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if tls_files:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*tls_files)
        self.requests = 0
        self.misread = []
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def base_url(self):
        return "%s://127.0.0.1:%d/v1" % ("https" if self.context else "http", self.port)

    def stop(self):
        self.running = False
        self.listener.close()

    def _accept(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(30)
            if self.context:
                conn = self.context.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    return
                data += piece
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
            while len(body) < length:
                piece = conn.recv(65536)
                if not piece:
                    return
                body += piece
            self.requests += 1
            wrong = misreading(body)
            if wrong:
                self.misread.append(wrong)
                answer = json.dumps({"error": "misread: " + wrong}).encode()
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n%s" % (len(answer), answer))
                return
            m = re.search(r"soak:(\w+):(\d+)", body.decode("utf-8", "replace"))
            ending, ident = (m.group(1), int(m.group(2))) if m else ("normal", 0)
            self._answer(conn, ending, ident)
        except (OSError, ssl.SSLError, ValueError, AttributeError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _answer(self, conn, ending, ident):
        stream = full_stream(ident)
        chunked = ending == "cut" or ident % 2 == 0
        head = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n"
        head += b"Transfer-Encoding: chunked\r\n\r\n" if chunked else b"\r\n"
        conn.sendall(head)
        stop_at = len(stream) if ending in ("normal", "slow") else random.Random(ident).randint(0, len(stream) - 1)
        pieces = [stream[i : i + 700] for i in range(0, stop_at, 700)]
        for piece in pieces:
            conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if ending == "slow":
                time.sleep(0.05)
        if ending in ("normal", "slow"):
            if chunked:
                conn.sendall(b"0\r\n\r\n")
            if self.context:
                conn.unwrap()
            return
        if ending == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif ending == "close_notify" and self.context:
            conn.unwrap()
            time.sleep(0.5)
        # "cut": a FIN without close_notify (Python's TLS sockets send none on close).
