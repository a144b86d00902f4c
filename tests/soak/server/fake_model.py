"""A model service of the soak's own, OpenAI-compatible enough for the server's lanes.

The soak names in the prompt how the service answers ("soak:<ending>:<id>"), so the driver knows
what the whole stream would have been and how it ends: whole (normal, slow), cut by a FIN inside a
chunked body, reset, or ended early by TLS close_notify (over TLS).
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
