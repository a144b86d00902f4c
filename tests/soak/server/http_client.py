"""Raw HTTP/1.1 over a plain or TLS socket, with every way a client can misbehave at hand.

The soak needs what a library client hides: a small receive buffer, a reset (RST) at any byte,
half-close, TLS close_notify without a close, requests sent ahead, malformed heads.
"""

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


class PlainTransport:
    def __init__(self, raw):
        self.raw = raw

    def sendall(self, data):
        self.raw.sendall(data)

    def recv(self, limit):
        return self.raw.recv(limit)

    def close_notify(self):
        pass


class TlsTransport:
    """TLS over memory buffers, so that each step is the soak's own: Python's TLS socket, asked for
    close_notify, goes on to wait for the server's and drops the answers that come meanwhile."""

    def __init__(self, raw):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        # Some builds take a TCP end without close_notify as a clean one; the soak must tell them apart.
        context.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
        self.raw = raw
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname="127.0.0.1")
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                self._receive()
        self._flush()

    def _flush(self):
        pending = self.outgoing.read()
        if pending:
            self.raw.sendall(pending)

    def _receive(self):
        data = self.raw.recv(65536)
        if data:
            self.incoming.write(data)
        else:
            self.incoming.write_eof()

    def sendall(self, data):
        view = memoryview(data)
        for at in range(0, len(view), 65536):
            self.tls.write(view[at : at + 65536])
            self._flush()

    def recv(self, limit):
        while True:
            try:
                return self.tls.read(limit)
            except ssl.SSLWantReadError:
                self._receive()
            except ssl.SSLZeroReturnError:
                return b""  # the server's close_notify
            # A TCP end without close_notify raises SSLEOFError: a cut, not an end.

    def close_notify(self):
        try:
            self.tls.unwrap()
        except ssl.SSLWantReadError:
            pass  # ours is out; the server's has not come
        except (ssl.SSLError, ValueError):
            pass
        self._flush()


class Connection:
    made = 0  # connections made in this process, for the descriptor check

    def __init__(self, port, tls, timeout=120.0, receive_buffer=None, source=None):
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            # Before connect, so that the window offered is small from the start.
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        raw.settimeout(timeout)
        # Each write goes out at once: a TLS handshake's last flight and the request behind it would
        # otherwise wait for the server's delayed acknowledgement.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            if source:
                # A loopback address of its own, so that the server counts it apart from the others.
                raw.bind((source, 0))
            raw.connect(("127.0.0.1", port))
        except BaseException:
            raw.close()
            raise
        Connection.made += 1
        self.tls = tls
        self.sock = raw
        try:
            self.transport = TlsTransport(raw) if tls else PlainTransport(raw)
        except BaseException:
            raw.close()
            raise
        self.buffer = b""
        self.eof = False
        self.ended = None  # how the server's side ended, once it did
        self.clean_end = False  # the server ended its side by a FIN (plain) or close_notify (TLS)

    # -- sending ---------------------------------------------------------------------------------

    def send(self, data, pace=None):
        """Sends bytes; `pace` = (piece size, pause seconds) makes a slow writer."""
        if not pace:
            self.transport.sendall(data)
            return
        step, pause = pace
        for at in range(0, len(data), step):
            self.transport.sendall(data[at : at + step])
            time.sleep(pause)

    # -- receiving -------------------------------------------------------------------------------

    def _fill(self, limit=65536):
        if self.eof:
            raise Closed("end of stream")
        try:
            data = self.transport.recv(limit)
        except (ConnectionResetError, ssl.SSLError, BrokenPipeError) as e:
            self.eof = True
            self.ended = repr(e)
            raise Closed(repr(e))
        if not data:
            self.eof = True
            self.ended = "FIN"
            self.clean_end = True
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
            # A close-delimited body ends whole only at a clean end (a FIN, or close_notify over
            # TLS); a reset or a TLS end without close_notify cuts it, as it cuts a framed one.
            framed = "content-length" in headers or "transfer-encoding" in headers
            return bytes(body), not framed and self.clean_end

    def read_response(self, head_only=False, limit=None, slow=None):
        status, headers = self.read_head()
        body, complete = self.read_body(headers, head_only or status in (204, 304), limit, slow)
        return Response(status, headers, body, complete)

    # -- ending ----------------------------------------------------------------------------------

    def reset(self):
        """Ends with RST at once, whatever is unsent or unread."""
        # No close_notify goes out: a bare RST on both transports.
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close()

    def half_close(self, fin=True):
        """Shuts down the sending side: plain, a FIN; TLS, close_notify (and a FIN when `fin`);
        the answers are still read."""
        self.transport.close_notify()
        if fin or not self.tls:
            try:
                self.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

_requests = [0]


def requests_made():
    """Requests made in this process so far (the measure of work the memory check uses)."""
    return _requests[0]


def request_bytes(method, path, token=None, body=None, headers=(), version="HTTP/1.1"):
    _requests[0] += 1
    lines = ["%s %s %s" % (method, path, version), "Host: 127.0.0.1"]
    if token:
        lines.append("Authorization: Bearer " + token)
    if body is not None:
        lines.append("Content-Length: %d" % len(body))
    lines.extend(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + (body or b"")
