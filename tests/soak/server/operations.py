"""What one soak worker does to the server: each operation speaks raw HTTP to it, checks the
answers against the shadow model and updates the model by what the server acknowledged."""

import hashlib
import json
import time

import fake_model
import shadow
from http_client import Closed, Connection, request_bytes
from server_process import STORAGE
from shadow import MEME_CAP, SYNC_CAP, Version, content, matches_prefix, pick_size

PREFIX = "/v1"


class Failure(Exception):
    """The server did something it must not; the message says what."""


class Interrupted(Exception):
    """The connection broke where no fault of the server's can be told (the soak may be stopping it)."""


def sync_path(name):
    return "%s/sync/%s" % (PREFIX, name)


def meme_path(key):
    return "%s/sync/memes/%s/%s" % (PREFIX, key[0], key[1])


class Worker:
    def __init__(self, rng, accounts, server, tls, fake, log, source="127.0.0.1", disturbed=lambda: False):
        self.rng = rng
        self.accounts = accounts
        self.server = server  # .port of the server serving now
        self.tls = tls
        self.fake = fake
        self.log = log  # log(text): the operation under way, for a failure's report
        self.source = source  # this worker's own loopback address
        # Whether the soak stopped or restarted the server since this operation began: a latency
        # or an answer judged across that says nothing of the server.
        self.disturbed = disturbed
        self.next_tag = rng.randrange(1 << 40)

    # -- helpers -------------------------------------------------------------------------------

    def connect(self, **options):
        options.setdefault("source", self.source)
        try:
            return Connection(self.server.port, self.tls, **options)
        except (OSError, Closed) as e:
            raise Interrupted("connect: %r" % e)

    def fresh_address(self):
        """A loopback address no other client uses, so that the server's count for it is ours alone."""
        return "127.%d.%d.%d" % (self.rng.randrange(1, 255), self.rng.randrange(256), self.rng.randrange(1, 255))

    def judge(self, condition, message):
        """A failure only where nothing of the soak's own doing explains it."""
        if not condition:
            if self.disturbed():
                raise Interrupted("(the server was restarted meanwhile) " + message)
            raise Failure(message)

    def new_version(self, cap):
        self.next_tag += 1
        return Version(self.next_tag, pick_size(self.rng, cap))

    def exchange(self, data, head_only=False, pace=None, slow=None):
        conn = self.connect()
        try:
            try:
                conn.send(data, pace)
            except OSError:
                pass  # refused early (a too-large body): its answer may still be read
            r = conn.read_response(head_only=head_only, slow=slow)
        except (Closed, OSError) as e:
            raise Interrupted(repr(e))
        finally:
            conn.close()
        if r.status == 503:
            # Busy or stopping: nothing of it was done, and the worker decides whether that may be.
            raise Interrupted("answered 503 %r" % r.body[:200])
        return r

    def account(self):
        return self.rng.choice(self.accounts)

    # -- the operations ------------------------------------------------------------------------

    def sync_put(self):
        acct, name = self.account(), self.rng.choice(shadow.SYNC_NAMES)
        v = self.new_version(SYNC_CAP)
        low, high, _, _ = acct.quota_bounds(acct.sync, name)
        quota = STORAGE["syncBytesPerAccount"]
        pace = (65536, 0.01) if self.rng.random() < 0.1 else None
        self.log("sync PUT %s %s %s%s" % (acct.id[:8], name, v, " slowly" if pace else ""))
        self.put(acct.sync[name], sync_path(name), acct.token, v, SYNC_CAP, pace,
                 may_be_full=high + v.size > quota, may_fit=low + v.size <= quota,
                 answer={"name": name, "size": v.size})

    def put(self, slot, path, token, v, cap, pace, may_be_full, may_fit, answer):
        """One PUT of a version: refused past the cap, refused as full only where the quota may be
        reached, stored only where it may fit, and acknowledged for this very file."""
        try:
            r = self.exchange(request_bytes("PUT", path, token, content(v.tag, v.size)), pace=pace)
        except Interrupted:
            slot.unacknowledged(v)
            raise
        if v.size > cap:
            expect(r.status == 413, "PUT %s past the size cap was answered %s" % (path, r.status))
        elif r.status == 413:
            expect(may_be_full, "PUT %s of %s refused as full, though the quota is not reached" % (path, v))
        else:
            expect(r.status == 200, "PUT %s answered %s %r" % (path, r.status, r.body[:200]))
            expect(may_fit, "PUT %s of %s was stored past the quota" % (path, v))
            got = json.loads(r.body)
            expect(all(got.get(k) == want for k, want in answer.items()),
                   "PUT %s answered for another file: %r" % (path, got))
            slot.acknowledged(v)
            if self.rng.random() < 0.3:
                # Read back at once: an acknowledged write must be there before anything replaces it.
                self.log("GET back %s %s" % (path, v))
                self.check_download(self.exchange(request_bytes("GET", path, token)), slot, False,
                                    "%s read back after its PUT was acknowledged" % path)

    def sync_get(self):
        acct, name = self.account(), self.rng.choice(shadow.SYNC_NAMES)
        slot = acct.sync[name]
        head_only = self.rng.random() < 0.15
        slow = (4096, 0.002) if self.rng.random() < 0.1 else None
        self.log("sync %s %s %s" % ("HEAD" if head_only else "GET", acct.id[:8], name))
        r = self.exchange(request_bytes("HEAD" if head_only else "GET", sync_path(name), acct.token),
                          head_only=head_only, slow=slow)
        self.check_download(r, slot, head_only, "sync %s" % name)

    def sync_manifest(self):
        acct = self.account()
        self.log("sync manifest %s" % acct.id[:8])
        r = self.exchange(request_bytes("GET", PREFIX + "/sync/manifest", acct.token))
        expect(r.status == 200 and r.complete, "sync manifest answered %s" % r.status)
        listed = {e["name"]: e["size"] for e in json.loads(r.body)}
        for name, slot in acct.sync.items():
            size = listed.get(name)
            expect(size in [None if v is None else v.size for v in slot.possible],
                   "sync manifest lists %s at %s bytes; it may be %s" % (name, size, slot.possible))

    def meme_put(self):
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES)
        v = self.new_version(MEME_CAP)
        self.put_meme(acct, key, v)

    def put_meme(self, acct, key, v, pace=None):
        low, high, files_low, files_high = acct.quota_bounds(acct.memes, key)
        if pace is None and self.rng.random() < 0.05:
            pace = (256 * 1024, 0.02)
        self.log("meme PUT %s %s/%s %s" % (acct.id[:8], key[0], key[1], v))
        size_quota, files_quota = STORAGE["memeBackupBytesPerAccount"], STORAGE["memeBackupFilesPerAccount"]
        self.put(acct.memes[key], meme_path(key), acct.token, v, MEME_CAP, pace,
                 may_be_full=high + v.size > size_quota or files_high + 1 > files_quota,
                 may_fit=low + v.size <= size_quota and files_low + 1 <= files_quota,
                 answer={"filename": key[1], "bytes": v.size, "sha256": v.sha})

    def meme_get(self):
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES)
        slot = acct.memes[key]
        roll = self.rng.random()
        head_only = roll < 0.1
        self.log("meme %s %s %s/%s" % ("HEAD" if head_only else "GET", acct.id[:8], *key))
        if 0.1 <= roll < 0.35:
            return self.cut_download(acct, key)
        slow = (16384, 0.001) if roll > 0.9 else None
        r = self.exchange(request_bytes("HEAD" if head_only else "GET", meme_path(key), acct.token),
                          head_only=head_only, slow=slow)
        self.check_download(r, slot, head_only, "meme %s/%s" % key)

    def cut_download(self, acct, key):
        """Reads the head and a part, then resets: the part must be a prefix of a version."""
        slot = acct.memes[key]
        conn = self.connect(receive_buffer=self.rng.choice([4096, 65536]))
        try:
            conn.send(request_bytes("GET", meme_path(key), acct.token))
            status, headers = conn.read_head()
            if status == 200:
                body, _ = conn.read_body(headers, limit=self.rng.randint(0, 3 * 256 * 1024))
                expect(matches_prefix(body, slot), "a cut meme download is a prefix of no version of %s" % (key,))
        except (Closed, OSError):
            pass
        finally:
            conn.reset()

    def check_download(self, r, slot, head_only, what):
        if r.status == 404:
            expect(None in slot.possible, "%s answered 404; it holds %s" % (what, slot.possible))
            slot.settle(None)
            return
        expect(r.status == 200, "%s answered %s %r" % (what, r.status, r.body[:200]))
        length = int(r.headers.get("content-length", -1))
        expect(any(v is not None and v.size == length for v in slot.possible),
               "%s gives Content-Length %d; it may be %s" % (what, length, slot.possible))
        if head_only:
            return
        if not r.complete:
            expect(matches_prefix(r.body, slot), "a cut download of %s is a prefix of no version" % what)
            raise Interrupted("download of %s cut after %d bytes" % (what, len(r.body)))
        expect(slot.settle_by_hash(len(r.body), hashlib.sha256(r.body).hexdigest()),
               "%s came back as %d bytes that are none of %s" % (what, len(r.body), slot.possible))

    def meme_delete(self):
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES)
        self.log("meme DELETE %s %s/%s" % (acct.id[:8], *key))
        self.delete_meme(acct, key)

    def delete_meme(self, acct, key):
        slot = acct.memes[key]
        try:
            r = self.exchange(request_bytes("DELETE", meme_path(key), acct.token))
        except Interrupted:
            slot.unacknowledged(None)
            raise
        if r.status == 404:
            expect(None in slot.possible, "meme DELETE answered 404; it holds %s" % slot.possible)
        else:
            expect(r.status == 200, "meme DELETE answered %s" % r.status)
        slot.acknowledged(None)

    def meme_manifest(self):
        acct = self.account()
        self.log("meme manifest %s" % acct.id[:8])
        r = self.exchange(request_bytes("GET", PREFIX + "/sync/memes/manifest", acct.token))
        expect(r.status == 200 and r.complete, "meme manifest answered %s" % r.status)
        listed = {(e["folder"], e["filename"]): e for e in json.loads(r.body)["files"]}
        for key, slot in acct.memes.items():
            e = listed.get(key)
            live = e is not None and not e["deleted"]
            ok = slot.settle_by_hash(e["bytes"], e["sha256"]) if live else slot.settle(None)
            expect(ok, "meme manifest lists %s as %s; it may be %s" % (key, e, slot.possible))

    def pipelined(self):
        """Requests sent ahead on one connection, answered in order, each to its own request."""
        acct = self.account()
        plan = []
        data = b""
        for _ in range(self.rng.randint(2, 8)):
            name = self.rng.choice(shadow.SYNC_NAMES)
            if self.rng.random() < 0.4:
                self.next_tag += 1
                v = Version(self.next_tag, self.rng.choice([0, 5, 3000, 60000]))
                plan.append(("PUT", name, v))
                data += request_bytes("PUT", sync_path(name), acct.token, content(v.tag, v.size))
            else:
                plan.append(("GET", name, None))
                data += request_bytes("GET", sync_path(name), acct.token)
        self.log("pipelined %s: %s" % (acct.id[:8], ", ".join("%s %s %s" % p for p in plan)))
        conn = self.connect()
        answered = 0
        try:
            conn.send(data)
            for method, name, v in plan:
                r = conn.read_response()
                answered += 1
                slot = acct.sync[name]
                if method == "PUT":
                    expect(r.status in (200, 413), "pipelined PUT answered %s" % r.status)
                    if r.status == 200:
                        answer = json.loads(r.body)
                        expect(answer.get("name") == name and answer.get("size") == v.size,
                               "a pipelined answer went to the wrong request: %r for PUT %s" % (answer, name))
                        slot.acknowledged(v)
                else:
                    self.check_download(r, slot, False, "pipelined sync %s" % name)
        except (Closed, OSError) as e:
            for method, name, v in plan[answered:]:
                if method == "PUT":
                    acct.sync[name].unacknowledged(v)
            raise Interrupted(repr(e))
        finally:
            conn.close()

    def reset_mid_body(self):
        """A PUT whose body stops short, then a reset: nothing of it may be stored."""
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES)
        self.next_tag += 1
        v = Version(self.next_tag, self.rng.choice([1000, 300000, MEME_CAP]))
        part = self.rng.randint(0, v.size - 1)
        self.log("meme PUT reset after %d of %d body bytes %s/%s" % (part, v.size, *key))
        conn = self.connect()
        try:
            conn.send(request_bytes("PUT", meme_path(key), acct.token, content(v.tag, v.size))[: -(v.size - part)])
        except OSError:
            pass
        conn.reset()

    def reset_after_head(self):
        """A whole PUT, then a reset before (or while) its answer comes: old or new, whole."""
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES)
        v = self.new_version(MEME_CAP)
        if v.size > MEME_CAP:
            return
        self.log("meme PUT then reset %s %s/%s %s" % (acct.id[:8], *key, v))
        acct.memes[key].unacknowledged(v)
        conn = self.connect()
        try:
            conn.send(request_bytes("PUT", meme_path(key), acct.token, content(v.tag, v.size)))
        except OSError:
            pass
        conn.reset()

    def half_close(self, fin=False):
        """Requests, then the sending side shut: plain, a FIN; TLS, close_notify (and a FIN with
        `fin`). The answers to what was sent still come whole."""
        acct = self.account()
        names = [self.rng.choice(shadow.SYNC_NAMES) for _ in range(self.rng.randint(1, 3))]
        self.log("half-close%s after GET %s %s" % (" with a FIN" if fin else "", acct.id[:8], names))
        conn = self.connect()
        try:
            conn.send(b"".join(request_bytes("GET", sync_path(n), acct.token) for n in names))
            conn.half_close(fin=fin or not self.tls)
            for n in names:
                self.check_download(conn.read_response(), acct.sync[n], False, "sync %s after a half-close" % n)
        except (Closed, OSError) as e:
            raise Interrupted(repr(e))
        finally:
            conn.close()

    def half_close_with_fin(self):
        self.half_close(fin=True)

    def bad_head(self):
        """A malformed head or framing, each with a valid token on a real route, so that taking it
        would be answered 200: the status says what the parser made of it."""
        acct = self.account()
        auth = b"Authorization: Bearer " + acct.token.encode() + b"\r\n"
        manifest = PREFIX.encode() + b"/sync/manifest"
        put = b"PUT " + PREFIX.encode() + b"/sync/chat.json HTTP/1.1\r\nHost: a\r\n" + auth
        # (what, bytes, the status owed; None: no answer before the client gives up, or a close)
        cases = [
            ("no Host", b"GET " + manifest + b" HTTP/1.1\r\n" + auth + b"\r\n", 400),
            ("Content-Length twice", put + b"Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400),
            ("chunked", put + b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411),
            ("gzip, chunked", put + b"Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501),
            ("Content-Length and chunked", put + b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", 400),
            ("Content-Length +5", put + b"Content-Length: +5\r\n\r\nabcde", 400),
            ("bare LF", b"GET " + manifest + b" HTTP/1.1\nHost: a\n" + auth.replace(b"\r\n", b"\n") + b"\n", 400),
            ("six empty lines first", b"\r\n" * 6 + b"GET " + manifest + b" HTTP/1.1\r\nHost: a\r\n" + auth + b"\r\n", 400),
            ("HTTP/2.0", b"GET " + manifest + b" HTTP/2.0\r\nHost: a\r\n" + auth + b"\r\n", 505),
            ("folded header", b"GET " + manifest + b" HTTP/1.1\r\nHost: a\r\n" + auth + b"X: a\r\n b\r\n\r\n", 400),
            ("blank before colon", b"GET " + manifest + b" HTTP/1.1\r\nHost : a\r\n" + auth + b"\r\n", 400),
            ("head past its size", b"GET " + manifest + b" HTTP/1.1\r\nHost: a\r\n" + auth + b"X: " + b"y" * 70000 + b"\r\n\r\n", 431),
            ("a fragment", b"GET " + manifest + b"#x HTTP/1.1\r\nHost: a\r\n" + auth + b"\r\n", 400),
            ("body shorter than its length", put + b"Content-Length: 10\r\n\r\nabc", None),
        ]
        self.rng.shuffle(cases)
        for what, data, owed in cases:
            self.log("bad head: %s" % what)
            # A body that stops short waits for a deadline of the server's: not for that long here.
            conn = self.connect(timeout=1 if owed is None else 10)
            try:
                conn.send(data)
                status, _ = conn.read_head()
            except (Closed, OSError):
                status = None  # a close, or nothing before the client gave up
            finally:
                conn.close()
            if owed is None:
                expect(status is None or status >= 400, "bad head (%s) was answered %s" % (what, status))
            elif status is None and what == "head past its size":
                pass  # refused while it was still being sent: the reset may come before the answer
            else:
                self.judge(status == owed, "bad head (%s) was answered %s, not %s" % (what, status, owed))

    def replace_while_downloading(self):
        """A large meme read slowly while another connection replaces or deletes it: the download is
        whole-old or a prefix of the old, never a mix; then the new one is there."""
        acct, key = self.account(), self.rng.choice(shadow.MEME_NAMES[:-1])
        self.next_tag += 1
        old = Version(self.next_tag, self.rng.choice([MEME_CAP, MEME_CAP - 1, 6 * 256 * 1024 + 7, 3 * 256 * 1024]))
        self.put_meme(acct, key, old, pace=False)
        slot = acct.memes[key]
        if slot.possible != [old]:
            return
        delete = self.rng.random() < 0.3
        self.log("meme GET %s %s/%s slowly while %s" % (acct.id[:8], *key, "deleted" if delete else "replaced"))
        reader = self.connect(receive_buffer=4096)
        try:
            reader.send(request_bytes("GET", meme_path(key), acct.token))
            status, headers = reader.read_head()
            expect(status == 200, "the large meme answered %s" % status)
            got, _ = reader.read_body(headers, limit=self.rng.choice([1, 4096, 300000]))
            if delete:
                self.delete_meme(acct, key)
            else:
                self.next_tag += 1
                self.put_meme(acct, key, Version(self.next_tag, self.rng.choice([4, 1000, MEME_CAP])), pace=False)
            rest, complete = reader.read_body({"content-length": str(int(headers["content-length"]) - len(got))})
            body = got + rest
            if complete:
                expect(body == content(old.tag, old.size), "a download while replaced came whole but not the old")
            else:
                expect(content(old.tag, old.size)[: len(body)] == body, "a cut download while replaced is no prefix of the old")
        except (Closed, OSError):
            pass
        finally:
            reader.reset()

    def stalled_downloads(self):
        """Clients that ask for large files and take nothing of them, and beside them a download of
        the same kind: it comes as any other does, and soon, not once the stalled clients are dropped
        as idle."""
        acct, count = self.account(), self.rng.randint(2, 12)
        stalled = []
        self.log("%d stalled downloads beside a download %s" % (count, acct.id[:8]))
        try:
            for _ in range(count):
                conn = self.connect(receive_buffer=4096)
                stalled.append(conn)
                if self.rng.random() < 0.5:
                    conn.send(request_bytes("GET", meme_path(self.rng.choice(shadow.MEME_NAMES)), acct.token))
                else:
                    conn.send(request_bytes("GET", sync_path(self.rng.choice(shadow.SYNC_NAMES)), acct.token))
            started = time.monotonic()
            if self.rng.random() < 0.5:
                key = self.rng.choice(shadow.MEME_NAMES)
                r = self.exchange(request_bytes("GET", meme_path(key), acct.token))
                self.check_download(r, acct.memes[key], False, "meme %s/%s beside stalled downloads" % key)
            else:
                name = self.rng.choice(shadow.SYNC_NAMES)
                r = self.exchange(request_bytes("GET", sync_path(name), acct.token))
                self.check_download(r, acct.sync[name], False, "sync %s beside stalled downloads" % name)
            took = time.monotonic() - started
            expect(took < 30, "a download beside %d stalled ones took %.1f s" % (count, took))
        except (Closed, OSError) as e:
            raise Interrupted(repr(e))
        finally:
            for conn in stalled:
                conn.reset()

    def lane(self):
        """A chat lane through the server to the fake model service, ending every way."""
        acct = self.account()
        ending = self.rng.choice(fake_model.ENDINGS)
        ident = self.rng.randrange(1 << 30)
        body = fake_model.app_body(self.rng, "soak:%s:%d" % (ending, ident))
        self.log("lane %s ending %s id %d: %s" % (acct.id[:8], ending, ident, body[:300].decode("utf-8", "replace")))
        conn = self.connect()
        try:
            conn.send(request_bytes("POST", PREFIX + "/chat/completions", acct.token, body,
                                    headers=["X-Tarvo-Lane: main", "Content-Type: application/json"]))
            if self.rng.random() < 0.1:
                conn.reset()  # the app gone while the service answers
                return
            r = conn.read_response()
        except (Closed, OSError) as e:
            if ending in ("normal", "slow"):
                raise Interrupted(repr(e))
            return  # the service's cut reached the app before any of its answer did
        finally:
            conn.close()
        expect(not self.fake.misread, "the model service read other members than the lane's: %s" % self.fake.misread[:3])
        if r.status != 200:
            if ending in ("normal", "slow"):
                # The service answered whole: a gateway error is the server's own.
                if r.status == 503:
                    raise Interrupted("lane answered 503 %r" % r.body[:200])
                raise Failure("a lane the service answered whole (%s) was answered %s %r" %
                              (ending, r.status, r.body[:200]))
            expect(r.status in (502, 503, 504), "lane answered %s %r" % (r.status, r.body[:200]))
            return
        whole = fake_model.full_stream(ident)
        expect(whole.startswith(r.body), "a lane answer is no prefix of what the service sent (%s)" % ending)
        if ending in ("normal", "slow"):
            if not r.complete:
                raise Interrupted("a whole lane answer came cut: %s" % r)
            expect(r.body == whole, "a whole lane answer came %s, ended as whole" % r)
        elif ending in ("cut", "reset"):
            expect(not r.complete or r.body == whole, "a lane cut by the service (%s) came as whole" % ending)

    def unauthorised(self):
        self.log("sync PUT with a wrong token")
        r = self.exchange(request_bytes("PUT", sync_path("chat.json"), "wrong", b"x" * 1000))
        expect(r.status == 401, "a wrong token was answered %s" % r.status)


OPERATIONS = [
    (Worker.sync_put, 12), (Worker.sync_get, 10), (Worker.sync_manifest, 3), (Worker.meme_put, 12),
    (Worker.meme_get, 12), (Worker.meme_delete, 4), (Worker.meme_manifest, 3), (Worker.pipelined, 5),
    (Worker.reset_mid_body, 3), (Worker.reset_after_head, 3), (Worker.half_close, 2), (Worker.half_close_with_fin, 2), (Worker.bad_head, 3),
    (Worker.replace_while_downloading, 10), (Worker.lane, 8), (Worker.unauthorised, 1),
    (Worker.stalled_downloads, 3),
]


def expect(condition, message):
    if not condition:
        raise Failure(message)
