"""A small TLS 1.3 client of the soak's own (X25519, TLS_AES_128_GCM_SHA256, no certificate check),
so that it can send what no library lets a client send after the handshake: KeyUpdate messages as
fast as it likes, empty application records, warning alerts, and records whose integrity check
fails. It reads only the server's handshake; everything after it is the caller's choice.
"""

import hashlib
import hmac
import os
import socket
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

HANDSHAKE, ALERT, APPLICATION, CHANGE_CIPHER_SPEC = 22, 21, 23, 20
KEY_UPDATE = 24


class HandshakeFailed(Exception):
    pass


def _extract(salt, key):
    return hmac.new(salt, key, hashlib.sha256).digest()


def _expand_label(secret, label, context, length):
    full = b"tls13 " + label
    info = struct.pack(">HB", length, len(full)) + full + bytes([len(context)]) + context
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(secret, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def _derive(secret, label, transcript):
    return _expand_label(secret, label, hashlib.sha256(transcript).digest(), 32)


class _Direction:
    """One direction's traffic keys and record counter."""

    def __init__(self, secret):
        self.set(secret)

    def set(self, secret):
        self.secret = secret
        self.aead = AESGCM(_expand_label(secret, b"key", b"", 16))
        self.iv = _expand_label(secret, b"iv", b"", 12)
        self.seq = 0

    def nonce(self):
        n = bytes(a ^ b for a, b in zip(self.iv, self.seq.to_bytes(12, "big")))
        self.seq += 1
        return n

    def seal(self, inner_type, data):
        header = struct.pack(">BHH", APPLICATION, 0x0303, len(data) + 1 + 16)
        return header + self.aead.encrypt(self.nonce(), data + bytes([inner_type]), header)

    def open(self, header, body):
        plain = self.aead.decrypt(self.nonce(), body, header).rstrip(b"\0")
        return plain[-1], plain[:-1]

    def update(self):
        self.set(_expand_label(self.secret, b"traffic upd", b"", 32))


def _extension(kind, data):
    return struct.pack(">HH", kind, len(data)) + data


class RawTls13:
    """A connected TLS 1.3 session whose records the caller writes one by one."""

    def __init__(self, port, source=None, timeout=20.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        try:
            self._handshake()
        except BaseException:
            self.sock.close()
            raise

    def _records(self):
        while True:
            while len(self.pending) < 5 or len(self.pending) < 5 + struct.unpack(">H", self.pending[3:5])[0]:
                data = self.sock.recv(65536)
                if not data:
                    raise HandshakeFailed("the server closed during the handshake")
                self.pending += data
            length = struct.unpack(">H", self.pending[3:5])[0]
            header, body = self.pending[:5], self.pending[5 : 5 + length]
            self.pending = self.pending[5 + length :]
            yield header, body

    def _handshake(self):
        key = X25519PrivateKey.generate()
        public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        extensions = b"".join([
            _extension(43, b"\x02\x03\x04"),  # supported_versions: TLS 1.3
            _extension(10, b"\x00\x02\x00\x1d"),  # supported_groups: x25519
            _extension(13, b"\x00\x08\x08\x04\x08\x05\x04\x03\x04\x01"),  # signature_algorithms
            _extension(51, struct.pack(">HHH", 36, 0x001D, 32) + public),  # key_share
        ])
        body = (b"\x03\x03" + os.urandom(32) + b"\x20" + os.urandom(32) + b"\x00\x02\x13\x01\x01\x00" +
                struct.pack(">H", len(extensions)) + extensions)
        hello = bytes([1]) + len(body).to_bytes(3, "big") + body
        self.sock.sendall(struct.pack(">BHH", HANDSHAKE, 0x0301, len(hello)) + hello)
        transcript = hello
        self.pending = b""
        records = self._records()
        server_hello = None
        while server_hello is None:
            header, body = next(records)
            if header[0] == ALERT:
                raise HandshakeFailed("the server refused the hello: alert %r" % body)
            if header[0] == HANDSHAKE:
                server_hello = body
        if server_hello[0] != 2:
            raise HandshakeFailed("no ServerHello")
        transcript += server_hello
        at = 4 + 2 + 32
        at += 1 + server_hello[at]
        if server_hello[at : at + 2] != b"\x13\x01":
            raise HandshakeFailed("the server chose another suite")
        at += 3
        end = at + 2 + struct.unpack(">H", server_hello[at : at + 2])[0]
        at += 2
        shared = None
        while at < end:
            kind, length = struct.unpack(">HH", server_hello[at : at + 4])
            if kind == 51:
                peer = server_hello[at + 8 : at + 8 + 32]
                shared = key.exchange(X25519PublicKey.from_public_bytes(peer))
            at += 4 + length
        if shared is None:
            raise HandshakeFailed("no key share (a retry request?)")
        zeros = bytes(32)
        early = _extract(zeros, zeros)
        handshake_secret = _extract(_derive(early, b"derived", b""), shared)
        client_hs = _derive(handshake_secret, b"c hs traffic", transcript)
        server_in = _Direction(_derive(handshake_secret, b"s hs traffic", transcript))
        master = _extract(_derive(handshake_secret, b"derived", b""), zeros)
        messages = b""
        while True:
            header, body = next(records)
            if header[0] == CHANGE_CIPHER_SPEC:
                continue
            if header[0] != APPLICATION:
                raise HandshakeFailed("a plain record of type %d in the handshake" % header[0])
            kind, plain = server_in.open(header, body)
            if kind != HANDSHAKE:
                raise HandshakeFailed("a record of type %d in the handshake" % kind)
            messages += plain
            finished = False
            while len(messages) >= 4 and len(messages) >= 4 + int.from_bytes(messages[1:4], "big"):
                size = 4 + int.from_bytes(messages[1:4], "big")
                message, messages = messages[:size], messages[size:]
                if message[0] == 20:
                    expected = hmac.new(_expand_label(server_in.secret, b"finished", b"", 32),
                                        hashlib.sha256(transcript).digest(), hashlib.sha256).digest()
                    if message[4:] != expected:
                        raise HandshakeFailed("the server's Finished does not verify")
                    finished = True
                transcript += message
            if finished:
                break
        self.out = _Direction(_derive(master, b"c ap traffic", transcript))
        verify = hmac.new(_expand_label(client_hs, b"finished", b"", 32), hashlib.sha256(transcript).digest(),
                          hashlib.sha256).digest()
        self.sock.sendall(_Direction(client_hs).seal(HANDSHAKE, b"\x14\x00\x00\x20" + verify))

    # -- records after the handshake -----------------------------------------------------------

    def application(self, data):
        return self.out.seal(APPLICATION, data)

    def key_update(self, request_update):
        record = self.out.seal(HANDSHAKE, bytes([KEY_UPDATE, 0, 0, 1, 1 if request_update else 0]))
        self.out.update()
        return record

    def warning_alert(self):
        return self.out.seal(ALERT, b"\x01\x5a")  # warning, user_canceled

    def broken(self, data=b"x" * 32):
        """An application record whose integrity check fails."""
        record = bytearray(self.out.seal(APPLICATION, data))
        record[-1] ^= 0x55
        return bytes(record)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

