#!/usr/bin/python3
"""The soak's HTTP client against a loopback server that ends a close-framed body every way: only a
clean end (a FIN on plain, close_notify over TLS) makes it whole; a reset or a TLS end without
close_notify leaves it cut, so that a check of wholeness can fail."""

import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from http_client import Connection  # noqa: E402

BODY = b"part of a body"


def serve(listener, context, ending, client_read, done):
    conn, _ = listener.accept()
    try:
        if context:
            conn = context.wrap_socket(conn, server_side=True)
        conn.recv(65536)
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
        # The client reads what came before the end does: a reset would drop it unread.
        client_read.wait(10)
        if ending == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif ending == "close_notify":
            conn.unwrap().close()
            return
        conn.close()  # over TLS: a FIN with no close_notify before it
    except (OSError, ssl.SSLError):
        pass
    finally:
        done.set()


def main():
    folder = tempfile.mkdtemp(prefix="wobblefen-client-framing.")
    try:
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # (transport, how the server ends, whether the body is whole)
        cases = [("plain", "fin", True), ("plain", "reset", False), ("tls", "close_notify", True),
                 ("tls", "fin", False), ("tls", "reset", False)]
        wrong = []
        for transport, ending, whole in cases:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            client_read, done = threading.Event(), threading.Event()
            threading.Thread(target=serve, daemon=True,
                             args=(listener, context if transport == "tls" else None, ending, client_read,
                                   done)).start()
            conn = Connection(listener.getsockname()[1], transport == "tls", timeout=10)
            conn.send(b"GET / HTTP/1.1\r\nHost: a\r\n\r\n")
            status, headers = conn.read_head()
            while len(conn.buffer) < len(BODY):
                conn._fill()
            client_read.set()
            body, complete = conn.read_body(headers)
            conn.close()
            done.wait(10)
            listener.close()
            if body != BODY or complete != whole:
                wrong.append("%s ended by %s: %r, complete=%s (owed %s)" % (transport, ending, body, complete, whole))
        for line in wrong:
            print("FAIL: " + line)
        sys.exit(1 if wrong else 0)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
