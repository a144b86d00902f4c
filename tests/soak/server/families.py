"""Operations that cost the server work without moving a request on, or hold what it has for others,
each beside honest clients whose answers (and where it tells, latency) are judged."""

import hashlib
import socket
import ssl
import statistics
import struct
import subprocess
import threading
import time

import shadow
import tls_records
from http_client import Closed, Connection, request_bytes
from operations import PREFIX, Interrupted, expect, meme_path, sync_path
from server_process import LIMITS
from shadow import MEME_CAP, Version

# How long a flood of records lasts, and the most an honest request beside it may wait. A server
# that gives each connection a bounded slice of work answers within about a second even on a busy
# machine; one that serves a flood until it ends holds the honest client for all of it.
FLOOD_SECONDS = 7.0
SLOWEST_BESIDE_FLOOD = 4.0
HONEST_EVERY = 0.05

SKIPPED = "skipped"  # what a family gives back when another was under way and it did nothing

# One family at a time across the workers: a latency judged beside one noise must be that noise's.
_one_at_a_time = threading.Lock()


def one_at_a_time(family):
    def run(w):
        # Another worker's family is under way: this worker goes on with plain work instead.
        if not _one_at_a_time.acquire(blocking=False):
            time.sleep(0.05)  # when families are all it runs, it would otherwise spin
            return SKIPPED
        try:
            family(w)
        finally:
            _one_at_a_time.release()

    run.__name__ = family.__name__
    run.__doc__ = family.__doc__
    return run


def _reset(sock):
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    except OSError:
        pass


def _holds(slot, body):
    """Whether a downloaded body is one of the versions the slot may hold (read only)."""
    sha = hashlib.sha256(body).hexdigest()
    return any(v is not None and v.size == len(body) and v.sha == sha for v in slot.possible)


def _honest_manifest(w, acct, source=None):
    """One honest manifest request on a connection of its own; its latency in seconds."""
    started = time.monotonic()
    conn = w.connect(timeout=60, source=source or w.source)
    try:
        conn.send(request_bytes("GET", PREFIX + "/sync/manifest", acct.token))
        r = conn.read_response()
    except (Closed, OSError) as e:
        raise Interrupted("an honest manifest request broke off: %r" % e)
    finally:
        conn.close()
    if r.status == 503:
        raise Interrupted("an honest manifest request was answered 503")
    w.judge(r.status == 200 and r.complete, "an honest manifest request beside the noise was answered %r" % r)
    return time.monotonic() - started


# -- records and input that carry no request on ------------------------------------------------


class _Flooder(threading.Thread):
    """Sends one kind of noise as fast as the server takes it, from an address of its own, and reads
    nothing; reconnects whenever the server ends a connection."""

    def __init__(self, w, kind, source):
        super().__init__(daemon=True)
        self.w, self.kind, self.source = w, kind, source
        self.port = w.server.port
        self.token = w.account().token
        # Ends on its own: a server held by it must not hold it longer by holding the honest client.
        self.until = time.monotonic() + FLOOD_SECONDS
        self.stop = threading.Event()
        self.started_sending = threading.Event()
        self.connections = 0

    def going(self):
        return not self.stop.is_set() and time.monotonic() < self.until

    def _batch(self, session):
        k = self.kind
        if k == "KeyUpdate asking for an update":
            return b"".join(session.key_update(True) for _ in range(256))
        if k == "KeyUpdate not asking for one":
            return b"".join(session.key_update(False) for _ in range(256))
        if k == "KeyUpdate, both kinds":
            return b"".join(session.key_update(i % 2 == 0) for i in range(256))
        if k == "empty application records":
            return b"".join(session.application(b"") for _ in range(256))
        if k == "warning alerts":
            return b"".join(session.warning_alert() for _ in range(64))
        request = request_bytes("GET", PREFIX + "/sync/manifest", self.token)
        if k == "requests sent ahead, answers never read":
            data = request * 64
        elif k == "the same bad head again and again":
            data = b"GET / HTTP/1.1\nHost: a\n\n" * 64
        else:
            raise ValueError(k)
        return session.application(data) if isinstance(session, tls_records.RawTls13) else data

    def _connect(self):
        self.connections += 1
        if self.w.tls:
            return tls_records.RawTls13(self.port, source=self.source, timeout=5)

        class Plain:
            def __init__(self, port, source):
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(source, 0))

            def close(self):
                _reset(self.sock)

        return Plain(self.port, self.source)

    def run(self):
        session = None
        while self.going():
            try:
                if session is None:
                    session = self._connect()
                    session.sock.settimeout(0.2)
                view = memoryview(self._batch(session))
                while view and self.going():
                    try:
                        view = view[session.sock.send(view) :]
                        self.started_sending.set()
                    except socket.timeout:
                        pass  # the server takes no more for now: keep offering it
            except Exception:  # noqa: BLE001 - whatever ended it, the noise goes on on a new connection
                if session is not None:
                    session.close()
                session = None
                time.sleep(0.02)
        if session is not None:
            session.close()


class _Renegotiator(threading.Thread):
    """A TLS 1.2 client asking to renegotiate again and again (`openssl s_client`'s R command)."""

    def __init__(self, w):
        super().__init__(daemon=True)
        self.port = w.server.port
        # Ends on its own: a server held by it must not hold it longer by holding the honest client.
        self.until = time.monotonic() + FLOOD_SECONDS
        self.stop = threading.Event()
        self.started_sending = threading.Event()
        self.connections = 0

    def going(self):
        return not self.stop.is_set() and time.monotonic() < self.until

    def run(self):
        while self.going():
            self.connections += 1
            p = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.port, "-tls1_2"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                while self.going() and p.poll() is None:
                    p.stdin.write(b"R\n")
                    p.stdin.flush()
                    self.started_sending.set()
                    time.sleep(0.005)
            except (BrokenPipeError, OSError):
                pass
            finally:
                p.kill()
                p.wait()


TLS_NOISE = ["KeyUpdate asking for an update", "KeyUpdate not asking for one", "KeyUpdate, both kinds",
             "empty application records", "warning alerts", "renegotiation requests on TLS 1.2",
             "requests sent ahead, answers never read", "the same bad head again and again"]
PLAIN_NOISE = ["requests sent ahead, answers never read", "the same bad head again and again"]


def noise_beside_honest(w):
    """One to three clients sending input that moves no request on, as fast as the server takes it,
    beside an honest client asking every 50 ms: the honest answers come, and none waits long."""
    kind = w.rng.choice(TLS_NOISE if w.tls else PLAIN_NOISE)
    flooders = w.rng.choice([1, 1, 2, 3])
    acct = w.account()
    w.log("%d client(s) sending %s for %.0f s beside honest manifest requests" % (flooders, kind, FLOOD_SECONDS))
    threads = [_Renegotiator(w) if kind.startswith("renegotiation") else _Flooder(w, kind, w.fresh_address())
               for _ in range(flooders)]
    for t in threads:
        t.start()
    try:
        for t in threads:
            if not t.started_sending.wait(15):
                raise Interrupted("the noise could not start")
        latencies = []
        end = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < end:
            latencies.append(_honest_manifest(w, acct))
            time.sleep(HONEST_EVERY)
    finally:
        for t in threads:
            t.stop.set()
        for t in threads:
            t.join(10)
    slowest = max(latencies)
    w.log("%s: %d honest answers, slowest %.2f s, median %.3f s, %d noisy connections" % (
        kind, len(latencies), slowest, statistics.median(latencies), sum(t.connections for t in threads)))
    w.judge(slowest <= SLOWEST_BESIDE_FLOOD,
            "an honest request waited %.1f s beside %d client(s) sending %s (median %.2f s over %d; at most %.0f s)" % (
                slowest, flooders, kind, statistics.median(latencies), len(latencies), SLOWEST_BESIDE_FLOOD))


# -- a connection ended by two paths at once --------------------------------------------------

REFUSED_HEADS = [
    ("a bare LF", b"GET / HTTP/1.1\nHost: a\n\n"),
    ("five empty lines", b"\r\n" * 5 + b"GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a head past its size", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"y" * (66 * 1024)),
    ("a malformed line", b"GET\r\n\r\n"),
]


def _refused_round(w, source, head):
    """A head the server refuses at once and, in the same write, a TLS record that fails its
    integrity check (plain: a reset right behind it); waits for the server to end it."""
    if w.tls:
        session = tls_records.RawTls13(w.server.port, source=source, timeout=10)
        records = b"".join(session.application(head[at : at + 16384]) for at in range(0, len(head), 16384))
        try:
            session.sock.sendall(records + session.broken())
            while session.sock.recv(65536):
                pass
        except OSError:
            pass
        session.close()
    else:
        sock = socket.create_connection(("127.0.0.1", w.server.port), timeout=10, source_address=(source, 0))
        try:
            sock.sendall(head)
        except OSError:
            pass
        _reset(sock)


def refused_heads_count(w):
    """Refused heads each followed by a broken record, between connections held open from the same
    address: the server must still hold no more than its limit from that address."""
    acct = w.account()
    source = w.fresh_address()
    limit = LIMITS["connectionsPerAddress"]
    w.log("refused heads with a broken record from %s between %d connections held" % (source, limit + 4))
    held = []
    accepted = 0
    try:
        for i in range(limit + 4):
            what, head = REFUSED_HEADS[i % len(REFUSED_HEADS)]
            try:
                _refused_round(w, source, head)
            except (OSError, tls_records.HandshakeFailed):
                pass  # past the limit the server closes before the handshake
            try:
                conn = Connection(w.server.port, w.tls, timeout=10, source=source)
            except (OSError, Closed, ssl.SSLError):
                continue  # refused before its handshake
            held.append(conn)
            try:
                conn.send(request_bytes("GET", PREFIX + "/sync/manifest", acct.token))
                status, headers = conn.read_head()
                conn.read_body(headers)
            except (Closed, OSError, ssl.SSLError):
                continue
            if status == 200:
                accepted += 1
            else:
                w.judge(status == 429, "a connection held from one address was answered %s" % status)
    finally:
        for conn in held:
            conn.close()
    w.judge(accepted <= limit, "one address holds %d connections answered, past its limit of %d, after %d refused "
            "heads each followed by a %s" % (accepted, limit, limit + 4, "broken TLS record" if w.tls else "reset"))


# -- large answers that nobody reads ----------------------------------------------------------


def _timed_get(w, acct, name):
    slot = acct.sync[name]
    started = time.monotonic()
    conn = w.connect(timeout=60)
    try:
        conn.send(request_bytes("GET", sync_path(name), acct.token))
        r = conn.read_response()
    except (Closed, OSError) as e:
        raise Interrupted("an honest download broke off: %r" % e)
    finally:
        conn.close()
    if r.status == 503:
        raise Interrupted("an honest download was answered 503")
    w.judge(r.status == 200 and r.complete and _holds(slot, r.body),
            "an honest download of %s beside clients reading nothing came %r, none of %s" % (name, r, slot.possible))
    return time.monotonic() - started


def nonreading_downloads(w):
    """Clients that ask for a large meme and read nothing of it beside honest large downloads: the
    honest ones take about as long as they do alone."""
    acct = w.account()
    name = w.rng.choice(shadow.SYNC_NAMES)
    key = w.rng.choice(shadow.MEME_NAMES[:-1])
    w.next_tag += 1
    w.put(acct.sync[name], sync_path(name), acct.token, Version(w.next_tag, 2 * 1024 * 1024), shadow.SYNC_CAP, None,
          may_be_full=True, may_fit=True, answer={"name": name})
    w.next_tag += 1
    w.put_meme(acct, key, Version(w.next_tag, MEME_CAP), pace=False)
    if len(acct.sync[name].possible) != 1 or acct.sync[name].possible[0] is None or \
            acct.sync[name].possible[0].size != 2 * 1024 * 1024 or len(acct.memes[key].possible) != 1 or \
            acct.memes[key].possible[0] is None:
        return  # a quota is reached: nothing large to ask for
    holders = w.rng.choice([40, 40, 100])
    w.log("%d clients ask for meme %s/%s and read nothing, beside honest GETs of %s" % (holders, *key, name))
    alone = [_timed_get(w, acct, name) for _ in range(3)]
    held = []
    try:
        for i in range(holders):
            if i % 25 == 0:
                source = w.fresh_address()
            conn = w.connect(timeout=30, receive_buffer=4096, source=source)
            held.append(conn)
            try:
                conn.send(request_bytes("GET", meme_path(key), acct.token))
            except OSError as e:
                # Excused only by a restart of the soak's own under way.
                raise Interrupted("a client that reads nothing could not ask: %r" % e)
        time.sleep(0.5)
        beside = [_timed_get(w, acct, name) for _ in range(3)]
    finally:
        for conn in held:
            conn.reset()
    bound = 2 * statistics.median(alone) + 0.75
    w.judge(statistics.median(beside) <= bound,
            "honest 2 MiB downloads took %s s beside %d clients reading nothing of a large meme, %s s alone "
            "(at most %.2f s)" % (["%.2f" % t for t in beside], holders, ["%.2f" % t for t in alone], bound))


# -- bodies announced and not sent -----------------------------------------------------------


def announced_bodies(w):
    """Many signed-in requests announce a large body and send one byte of it; the server (under an
    address-space limit) goes on answering, and dies of none of it."""
    acct = w.account()
    count = w.rng.choice([160, 200])
    lane = w.rng.random() < 0.7
    w.log("%d %s announced and not sent" % (count, "20 MiB lane bodies" if lane else "8 MiB meme PUTs"))
    held = []
    try:
        for i in range(count):
            if i % 25 == 0:
                source = w.fresh_address()
            conn = w.connect(timeout=30, source=source)
            held.append(conn)
            if lane:
                head = request_bytes("POST", PREFIX + "/chat/completions", acct.token,
                                     headers=["X-Tarvo-Lane: main", "Content-Type: application/json",
                                              "Content-Length: %d" % (20 * 1024 * 1024)])
            else:
                key = w.rng.choice(shadow.MEME_NAMES)
                head = request_bytes("PUT", meme_path(key), acct.token, headers=["Content-Length: %d" % MEME_CAP])
            try:
                conn.send(head + b"{")
            except OSError:
                pass  # refused already; its answer is no matter here
        time.sleep(1)
        _honest_manifest(w, acct)
    finally:
        for conn in held:
            conn.reset()


# -- many small requests at once --------------------------------------------------------------


def crowd(w):
    """Many clients at once, each a few small requests on one kept connection: every answer right."""
    acct = w.account()
    clients = w.rng.choice([32, 64])
    sources = [w.fresh_address() for _ in range(clients // 16)]
    w.log("%d clients with small requests at once" % clients)
    problems = []
    broken = []

    def one(i):
        names = [w.rng.choice(shadow.SYNC_NAMES) for _ in range(3)]
        try:
            conn = Connection(w.server.port, w.tls, timeout=60, source=sources[i % len(sources)])
        except (OSError, Closed, ssl.SSLError) as e:
            broken.append(repr(e))
            return
        try:
            for i, name in enumerate(names):
                # The wrong token last: its refusal may end the connection.
                conn.send(request_bytes("GET", PREFIX + "/sync/manifest", acct.token) +
                          request_bytes("GET", sync_path(name), acct.token) +
                          request_bytes("GET", PREFIX + "/sync/manifest", acct.token if i < 2 else "wrong"))
                r = conn.read_response()
                if r.status != 200:
                    problems.append("manifest answered %r" % r)
                if not r.complete:
                    # The connection's end, which only the soak's own restarts explain.
                    broken.append("manifest came %r, ended by %s" % (r, conn.ended))
                    return
                r = conn.read_response()
                slot = acct.sync[name]
                if r.status == 404:
                    if None not in slot.possible:
                        problems.append("%s answered 404; it holds %s" % (name, slot.possible))
                elif r.status != 200 or (r.complete and not _holds(slot, r.body)) or \
                        (not r.complete and not shadow.matches_prefix(r.body, slot)):
                    problems.append("%s came %r, none of %s" % (name, r, slot.possible))
                elif not r.complete:
                    broken.append("%s came %r, ended by %s" % (name, r, conn.ended))
                    return
                r = conn.read_response()
                if r.status != (200 if i < 2 else 401):
                    problems.append("manifest with %s token was answered %s" % ("a" if i < 2 else "a wrong", r.status))
        except (Closed, OSError, ssl.SSLError) as e:
            broken.append(repr(e))
        finally:
            conn.close()

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    expect(not problems, "among %d clients at once: %s" % (clients, problems[:3]))
    w.judge(not broken, "among %d clients at once %d broke off: %s" % (clients, len(broken), broken[:3]))


FAMILIES = [(one_at_a_time(family), weight) for family, weight in [
    (noise_beside_honest, 3), (refused_heads_count, 2), (nonreading_downloads, 2), (announced_bodies, 2), (crowd, 2)]]
