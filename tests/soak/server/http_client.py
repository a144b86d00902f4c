"""Raw HTTP/1.1 over a plain or TLS socket, with every way a client can misbehave at hand.

The soak needs what a library client hides: a small receive buffer, a reset (RST) at any byte,
half-close, TLS close_notify without a close, requests sent ahead, malformed heads.
"""

import os
import socket
import ssl
import struct
import time


class Closed(Exception):
    """The server ended the connection (FIN, RST or a TLS error) before what was asked for came."""


class Response:
    def __init__(self, status, headers, body, complete):
        self.status = status
        self.headers = headers  # lower-case name -> value (last one wins)
        self.body = body
        self.complete = complete  # the body arrived whole by its framing

    def __repr__(self):
        return "<%s %d bytes%s>" % (self.status, len(self.body), "" if self.complete else " cut")


class Connection:
    def __init__(self, port, tls, timeout=30.0, receive_buffer=None):
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            # Before connect, so that the window offered is small from the start.
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        raw.settimeout(timeout)
        raw.connect(("127.0.0.1", port))
        self.tls = tls
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            self.sock = context.wrap_socket(raw, server_hostname="127.0.0.1")
        else:
            self.sock = raw
        self.buffer = b""
        self.eof = False

    # -- sending ---------------------------------------------------------------------------------

    def send(self, data, pace=None):
        """Sends bytes; `pace` = (piece size, pause seconds) makes a slow writer."""
        if not pace:
            self.sock.sendall(data)
            return
        step, pause = pace
        for at in range(0, len(data), step):
            self.sock.sendall(data[at : at + step])
            time.sleep(pause)

    # -- receiving -------------------------------------------------------------------------------

    def _fill(self, limit=65536):
        if self.eof:
            raise Closed("end of stream")
        try:
            data = self.sock.recv(limit)
        except (ConnectionResetError, ssl.SSLError, BrokenPipeError) as e:
            self.eof = True
            raise Closed(repr(e))
        except ssl.SSLZeroReturnError:
            data = b""
        if not data:
            self.eof = True
            raise Closed("end of stream")
        self.buffer += data

    def _take(self, count):
        out, self.buffer = self.buffer[:count], self.buffer[count:]
        return out

    def read_head(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > 65536:
                raise ValueError("answer head too long")
            self._fill()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ", 2)
        if len(parts) < 2 or not parts[0].startswith("HTTP/1."):
            raise ValueError("not an HTTP answer: %r" % lines[0])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        return int(parts[1]), headers

    def read_body(self, headers, head_only=False, limit=None, slow=None):
        """Reads a body by its framing. Returns (bytes, complete). A cut gives what came before it.
        `limit`: stop after this many bytes (a client that leaves early); `slow`: (bytes, pause)."""
        if head_only:
            return b"", True
        body = bytearray()
        try:
            if headers.get("transfer-encoding", "").lower() == "chunked":
                while True:
                    while b"\r\n" not in self.buffer:
                        self._fill()
                    line, _, self.buffer = self.buffer.partition(b"\r\n")
                    size = int(line.split(b";")[0], 16)
                    if size == 0:
                        while b"\r\n" not in self.buffer:
                            self._fill()
                        self.buffer = self.buffer.partition(b"\r\n")[2]
                        return bytes(body), True
                    while len(self.buffer) < size + 2:
                        self._fill()
                    body += self._take(size)
                    self._take(2)
                    if limit is not None and len(body) >= limit:
                        return bytes(body), False
            elif "content-length" in headers:
                length = int(headers["content-length"])
                while len(body) < length:
                    if not self.buffer:
                        self._fill(slow[0] if slow else 65536)
                        if slow:
                            time.sleep(slow[1])
                    body += self._take(length - len(body))
                    if limit is not None and len(body) >= limit and len(body) < length:
                        return bytes(body), False
                return bytes(body), True
            else:
                while True:
                    body += self._take(len(self.buffer))
                    if limit is not None and len(body) >= limit:
                        return bytes(body), False
                    self._fill()
        except Closed:
            body += self._take(len(self.buffer)) if "content-length" not in headers else b""
            # A close-delimited body ends whole at a close; a framed one is cut.
            framed = "content-length" in headers or "transfer-encoding" in headers
            return bytes(body), not framed

    def read_response(self, head_only=False, limit=None, slow=None):
        status, headers = self.read_head()
        body, complete = self.read_body(headers, head_only or status in (204, 304), limit, slow)
        return Response(status, headers, body, complete)

    # -- ending ----------------------------------------------------------------------------------

    def reset(self):
        """Ends with RST at once, whatever is unsent or unread."""
        # Python's TLS sockets send no close_notify on close(): this is a bare RST on both.
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close()

    def half_close(self, fin=True):
        """Shuts down the sending side: plain, a FIN; TLS, close_notify (and a FIN when `fin`),
        the answers still read through TLS."""
        if self.tls:
            self.close_notify()
            if not fin:
                return
        # On a duplicate of the descriptor: Python's TLS socket drops its TLS state on shutdown().
        twin = socket.socket(fileno=os.dup(self.sock.fileno()))
        try:
            twin.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        finally:
            twin.close()

    def close_notify(self):
        """TLS close_notify sent without waiting for the server's; the connection stays open."""
        if not self.tls:
            return
        timeout = self.sock.gettimeout()
        self.sock.setblocking(False)
        try:
            self.sock.unwrap()
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            pass  # ours went out; the server's is not in yet
        except (ssl.SSLError, OSError, ValueError):
            pass
        self.sock.settimeout(timeout)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def wait_closed(self, timeout):
        """Whether the server closed the connection within the time (reading and dropping what comes)."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.05, deadline - time.monotonic()))
                try:
                    if not self.sock.recv(65536):
                        return True
                except socket.timeout:
                    return False
        except (OSError, ssl.SSLError, ValueError):
            return True
        return False


def request_bytes(method, path, token=None, body=None, headers=(), version="HTTP/1.1"):
    lines = ["%s %s %s" % (method, path, version), "Host: 127.0.0.1"]
    if token:
        lines.append("Authorization: Bearer " + token)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    lines.extend(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (body or b"")
