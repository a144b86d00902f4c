"""What must hold whenever the workers stand still: what the database stores is whole, within the
quotas and one of the versions the shadow model allows; no piece is orphaned or partial; the
server's descriptors come back after a known number of connections and what its heap holds at rest
does not grow with the work."""

import json
import random
import statistics
import threading
import time

import fake_model

from http_client import Closed, Connection, request_bytes, requests_made
from operations import Failure, expect
from server_process import STORAGE
from shadow import PIECE_BYTES, content


def check_storage(store, accounts):
    """Every stored row against the shadow model and the stored pieces."""
    by_id = {a.id: a for a in accounts}
    # Synced files: size as stored, quota, and content one of the versions allowed.
    totals = {}
    sync_pieces = {}
    for a, n, count, total, low, high, short in store.query(
            "SELECT account_id, CAST(name AS TEXT), COUNT(*), SUM(length(data)), MIN(piece), MAX(piece), "
            "SUM(CASE WHEN length(data) <> %d THEN 1 ELSE 0 END) FROM sync_file_pieces "
            "GROUP BY account_id, name" % PIECE_BYTES):
        sync_pieces[(a, n)] = (int(count), int(total), int(low), int(high), int(short))
    sync_rows = set()
    for account, name, size, length in store.query(
            "SELECT account_id, CAST(name AS TEXT), size, length(data) FROM sync_files"):
        size, length = int(size), int(length)
        sync_rows.add((account, name))
        p = sync_pieces.get((account, name))
        # Larger than a piece on SQLite: in pieces, its row's value empty. Else whole in its row, without pieces.
        if size > PIECE_BYTES and store.engine == "sqlite":
            expect(length == 0 and p is not None, "sync file %s of %s of %d bytes holds %d in its row, pieces %s" %
                   (name, account[:8], size, length, p))
            if p is not None:
                count, total, low, high, short = p
                expect(total == size and low == 0 and high == count - 1 and count == -(-size // PIECE_BYTES)
                       and short <= 1, "sync file %s of %s of %d bytes is stored as partial pieces %s" %
                       (name, account[:8], size, p))
        else:
            expect(size == length and p is None, "sync file %s of %s records %s bytes, holds %s, pieces %s" %
                   (name, account[:8], size, length, p))
        totals[account] = totals.get(account, 0) + size
    for key, p in sync_pieces.items():
        expect(key in sync_rows, "orphan pieces of sync file %s of %s: %s" % (key[1], key[0][:8], p))
    for account, total in totals.items():
        expect(total <= STORAGE["syncBytesPerAccount"], "account %s stores %d sync bytes, past its quota" % (account[:8], total))
    stored = store.stored_sync_hashes()
    for acct in accounts:
        for name, slot in acct.sync.items():
            size, sha = stored.get((acct.id, name), (None, None))
            expect(slot.settle_by_hash(size, sha),
                   "sync file %s of %s is stored as %s bytes (sha %s), none of %s" % (name, acct.id[:8], size, sha, slot.possible))

    # Backed-up memes: rows, pieces, quotas.
    pieces = {}
    for a, f, n, count, total, low, high, short in store.query(
            "SELECT account_id, folder, filename, COUNT(*), SUM(length(data)), MIN(piece), MAX(piece), "
            "SUM(CASE WHEN length(data) <> %d THEN 1 ELSE 0 END) FROM meme_backup_pieces "
            "GROUP BY account_id, folder, filename" % PIECE_BYTES):
        pieces[(a, f, n)] = (int(count), int(total), int(low), int(high), int(short))
    rows = {}
    for a, f, n, size, sha, deleted, is_null, length in store.query(
            "SELECT account_id, folder, filename, bytes, sha256, deleted, "
            "CASE WHEN data IS NULL THEN 1 ELSE 0 END, COALESCE(length(data), 0) FROM meme_backup_files"):
        rows[(a, f, n)] = (int(size), sha or None, int(deleted), int(is_null), int(length))
    for key, p in pieces.items():
        row = rows.get(key)
        expect(row is not None and row[2] == 0, "orphan pieces of %s (%d pieces, %d bytes): its file is %s" %
               (key, p[0], p[1], "gone" if row is None else "deleted"))
    live_files, live_bytes = {}, {}
    for key, (size, sha, deleted, is_null, length) in rows.items():
        p = pieces.get(key)
        if deleted:
            expect(size == 0 and is_null and p is None, "deleted meme %s keeps bytes %s / pieces %s" % (key, size, p))
            continue
        live_files[key[0]] = live_files.get(key[0], 0) + 1
        live_bytes[key[0]] = live_bytes.get(key[0], 0) + size
        if is_null and size > 0:
            expect(p is not None, "meme %s of %d bytes has no bytes stored" % (key, size))
            count, total, low, high, short = p
            expect(total == size and low == 0 and high == count - 1 and count == -(-size // PIECE_BYTES)
                   and short <= 1, "meme %s of %d bytes is stored as partial pieces %s" % (key, size, p))
        else:
            expect(length == size and p is None, "meme %s of %d bytes holds %d in its row, pieces %s" % (key, size, length, p))
    for account in live_files:
        expect(live_files[account] <= STORAGE["memeBackupFilesPerAccount"] and
               live_bytes[account] <= STORAGE["memeBackupBytesPerAccount"],
               "account %s backs up %d memes, %d bytes: past its quota" % (account[:8], live_files[account], live_bytes[account]))
    hashes = store.stored_meme_hashes()
    for key, digest in hashes.items():
        expect(digest == rows[key][1], "meme %s holds bytes of sha %s, its row says %s" % (key, digest, rows[key][1]))
    for acct in accounts:
        for (folder, filename), slot in acct.memes.items():
            row = rows.get((acct.id, folder, filename))
            live = row is not None and not row[2]
            ok = slot.settle_by_hash(row[0], row[1]) if live else slot.settle(None)
            expect(ok, "meme %s/%s of %s is stored as %s, none of %s" % (folder, filename, acct.id[:8], row, slot.possible))
    return sum(len(a.sync) + len(a.memes) for a in accounts)


# The probe each check runs: a known number of connections, each with small writes read back at
# once, then large downloads. Descriptors and resident memory at rest are compared across it.
PROBE_CONNECTIONS = 24
PROBE_WRITES_EACH = 4
PROBE_READS_EACH = 8
PROBE_LARGE_BYTES = 1536 * 1024 + 7
PROBE_LARGE_DOWNLOADS = 16
PROBE_LANES = 2
# Memory is judged on what the server's heap holds (allocated and not freed, from the heap gauge),
# not on resident memory: the allocator keeps much of what was freed (tens of MiB once large answers
# have come and gone, in any life and at any rest), and a leak grows into that room without a rise.
# The heap is read once it has stopped falling (by less than this in 0.2 s).
HEAP_SETTLED_MIB = 0.0625
# Small requests keep nothing once answered: the heap after the probe's connections (all but the
# first) is where it was before them, give or take a first use of a work thread's caches (~300 KiB),
# while a leak of 64 KiB a connection adds 1.4 MiB and one of 64 KiB a request 23. Judged on the
# lesser of the last two probes, so that one warm-up decides nothing. It does not hang on the lives'
# length: every check, a restart's included, runs the probe.
PROBE_GROWTH_KIB = 768
# Across each life: the heap at rest against the requests served since the start, for a leak off the
# probe's path. A life's first rest comes before its large answers, after which the database client
# keeps buffers as large as the largest results (tens of MiB on PostgreSQL), once: the trend starts at
# the second rest. A sound server's then stays within its caches; a leak grows with the work.
TREND_KIB_PER_REQUEST = 24
TREND_GROWTH_MIB = 96


class Probe:
    """A fixed piece of work, the same at every check, on an account of the probe's own."""

    def __init__(self, account, tls, fake):
        self.account, self.tls, self.fake = account, tls, fake
        self.tag = 0
        self.large = None  # [(path, bytes)] of the probe's large sync file and meme once stored

    def _connect(self, port):
        try:
            return Connection(port, self.tls, timeout=60)
        except (OSError, Closed) as e:
            raise Failure("the probe could not connect: %r" % e)

    def small_work(self, port, after_each=lambda: None):
        """PROBE_CONNECTIONS connections, each small PUTs read back at once; all ended."""
        for _ in range(PROBE_CONNECTIONS):
            after_each()
            conn = self._connect(port)
            try:
                # Sent ahead all at once: the server answers them in order, each GET after its PUT.
                bodies = []
                for _ in range(PROBE_WRITES_EACH):
                    self.tag += 1
                    bodies.append((b"probe %d " % self.tag) * (1 + self.tag % 200))
                conn.send(b"".join(request_bytes("PUT", "/v1/sync/settings.json", self.account.token, body) +
                                   request_bytes("GET", "/v1/sync/settings.json", self.account.token)
                                   for body in bodies) +
                          request_bytes("GET", "/v1/sync/manifest", self.account.token) * PROBE_READS_EACH)
                for body in bodies:
                    put, got = conn.read_response(), conn.read_response()
                    expect(put.status == 200, "the probe's small PUT was answered %r %r" % (put, put.body[:200]))
                    expect(got.status == 200 and got.complete and got.body == body,
                           "a small PUT was acknowledged, and a GET right after it gave back %r, not its %d bytes" %
                           (got, len(body)))
                for _ in range(PROBE_READS_EACH):
                    r = conn.read_response()
                    expect(r.status == 200 and r.complete, "the probe's manifest request was answered %r" % r)
            except (Closed, OSError) as e:
                raise Failure("the probe's connection broke off at rest: %r" % e)
            finally:
                conn.close()
        after_each()
        return PROBE_CONNECTIONS

    def writes_under_way(self, port, rng):
        """Starts writes that are still arriving when the soak stops or kills the server; gives the
        threads and the list that collects those acknowledged, (path, bytes), as their answers come."""
        acknowledged = []
        paths = ["/v1/sync/%s" % n for n in ("memory.json", "rules.json", "chat.json", "usage.json")] + \
                ["/v1/sync/memes/shutdown/%d.png" % i for i in range(4)]
        plans = []
        for path in paths:
            self.tag += 1
            # Most still arriving a second later, so that the stop meets them mid-body.
            plans.append((path, content(self.tag, rng.choice([5, 300000, 600000, 1000000])), rng.uniform(0.02, 0.05)))

        def one(path, data, pause):
            try:
                conn = Connection(port, self.tls, timeout=60)
            except (OSError, Closed):
                return
            try:
                conn.send(request_bytes("PUT", path, self.account.token, data), pace=(32768, pause))
                r = conn.read_response()
                if r.status == 200:
                    acknowledged.append((path, data))
            except (OSError, Closed):
                pass
            finally:
                conn.close()

        threads = [threading.Thread(target=one, args=plan, daemon=True) for plan in plans]
        for t in threads:
            t.start()
        return threads, acknowledged

    def verify_acknowledged(self, port, acknowledged, how):
        """Each write acknowledged while the server was being stopped is stored whole."""
        conn = self._connect(port)
        try:
            for path, data in acknowledged:
                conn.send(request_bytes("GET", path, self.account.token))
                r = conn.read_response()
                expect(r.status == 200 and r.complete and r.body == data,
                       "PUT %s of %d bytes was acknowledged as the server was stopped (%s); after the restart it "
                       "gives %r" % (path, len(data), how, r))
        except (Closed, OSError) as e:
            raise Failure("reading back what was acknowledged broke off at rest: %r" % e)
        finally:
            conn.close()

    def lanes(self, port, rng):
        """Lanes the model service answers whole: each comes whole, never a gateway error."""
        for _ in range(PROBE_LANES):
            ident = rng.randrange(1 << 30)
            body = fake_model.app_body(rng, "soak:normal:%d" % ident)
            conn = self._connect(port)
            try:
                conn.send(request_bytes("POST", "/v1/chat/completions", self.account.token, body,
                                        headers=["X-Tarvo-Lane: main", "Content-Type: application/json"]))
                r = conn.read_response()
            except (Closed, OSError) as e:
                raise Failure("the probe's lane broke off at rest: %r" % e)
            finally:
                conn.close()
            expect(not self.fake.misread, "the model service read other members than the lane's: %s (the last "
                   "body sent: %s)" % (self.fake.misread[:3], body[:300].decode("utf-8", "replace")))
            expect(r.status == 200 and r.complete and r.body == fake_model.full_stream(ident),
                   "a lane the model service answered whole came %r %r" % (r, r.body[:200]))

    def large_work(self, port):
        """Large downloads (a synced file, held whole, and a meme, held in pieces), each compared
        whole with what was stored."""
        if self.large is None:
            self.large = []
            for tag, path in [(424242, "/v1/sync/context.json"), (424243, "/v1/sync/memes/probe/large.png")]:
                data = content(tag, PROBE_LARGE_BYTES)
                conn = self._connect(port)
                try:
                    conn.send(request_bytes("PUT", path, self.account.token, data))
                    r = conn.read_response()
                except (Closed, OSError) as e:
                    raise Failure("the probe's large PUT broke off at rest: %r" % e)
                finally:
                    conn.close()
                expect(r.status == 200, "the probe's large PUT was answered %r %r" % (r, r.body[:200]))
                self.large.append((path, data))
        conn = self._connect(port)
        try:
            plan = [self.large[1 if i % 4 == 3 else 0] for i in range(PROBE_LARGE_DOWNLOADS)]
            conn.send(b"".join(request_bytes("GET", path, self.account.token) for path, _ in plan))
            for i, (path, data) in enumerate(plan):
                r = conn.read_response()
                expect(r.status == 200 and r.complete and r.body == data,
                       "download %d of the probe's %d-byte %s came %r%s" % (
                           i + 1, len(data), path, r, "" if len(r.body) != len(data) else ", %d bytes differ" %
                           sum(a != b for a, b in zip(r.body, data))))
        except (Closed, OSError) as e:
            raise Failure("the probe's large download broke off at rest: %r" % e)
        finally:
            conn.close()


def settled_descriptors(server, above, seconds=8):
    """The server's descriptors once connections that just ended are gone (at most `seconds`)."""
    deadline = time.monotonic() + seconds
    fds = server.descriptors()
    while fds > above and time.monotonic() < deadline:
        time.sleep(0.1)
        fds = server.descriptors()
    return fds


class Resources:
    """Descriptors, resident memory and the heap of the server, over all its lives: resident memory
    sampled on a timer while the work goes on, and all three at rest around the probe at each check."""

    def __init__(self, judge_memory=True):
        # A sanitizer build keeps what the program freed in its quarantine and has an allocator of its
        # own, which the gauge does not read: its memory is sampled, not judged.
        self.judge_memory = judge_memory
        # Per life: {"timer": [(requests, resident MiB)], "rest": [(requests, resident MiB)],
        # "heap": [(requests, heap MiB)], "fds": [...]}
        self.lives = []
        self.probe_growth = []  # heap MiB at rest after the probe's small work minus before it
        self.lock = threading.Lock()
        self.rng = random.Random(0)
        self.timing = ""

    def new_life(self):
        with self.lock:
            self.lives.append({"timer": [], "rest": [], "heap": [], "fds": [], "requests0": requests_made()})

    def on_timer(self, server):
        try:
            rss = server.resident_mib()
        except OSError:
            return  # between lives
        with self.lock:
            life = self.lives[-1]
            life["timer"].append((requests_made() - life["requests0"], rss))

    def heap(self, server, seconds=5):
        """The server's heap once what the work just ended frees is freed (at most `seconds`): until
        it stops falling."""
        if not self.judge_memory:
            return None
        deadline = time.monotonic() + seconds
        try:
            heap = server.heap_mib()
            while time.monotonic() < deadline:
                time.sleep(0.2)
                now = server.heap_mib()
                if now > heap - HEAP_SETTLED_MIB:
                    return min(heap, now)
                heap = now
            return heap
        except OSError as e:
            raise Failure("the heap gauge preloaded into the server did not answer: %r" % e)

    def check(self, server, probe):
        life = self.lives[-1]
        before = server.descriptors()
        if life["fds"]:
            before = settled_descriptors(server, min(life["fds"]) + 4)
        # The first connection wakes what the server frees lazily on its next request (up to ~12 MiB
        # of earlier large work): the heap is measured from the end of it.
        calls, baseline = [0], []

        def after_each():  # before each connection, and once after the last
            calls[0] += 1
            if calls[0] == 2:
                baseline.append(self.heap(server))

        started = time.monotonic()
        connections = probe.small_work(server.port, after_each)
        after = settled_descriptors(server, before + 2)
        heap_after = self.heap(server)
        rss_after = server.resident_mib()
        expect(after <= before + connections // 3,
               "the server holds %d descriptors more after %d connections came and went, at rest (%d, then %d)" %
               (after - before, connections, before, after))
        life["fds"].append(after)
        requests = requests_made() - life["requests0"]
        life["rest"].append((requests, rss_after))
        small = time.monotonic()
        probe.large_work(server.port)
        probe.lanes(server.port, self.rng)
        self.timing = "small %.1f s, large %.1f s" % (small - started, time.monotonic() - small)
        if not self.judge_memory:
            return
        life["heap"].append((requests, heap_after))
        self.probe_growth.append(heap_after - baseline[0])
        last = self.probe_growth[-2:]
        measured = connections - 1
        expect(len(last) < 2 or min(last) * 1024 <= PROBE_GROWTH_KIB,
               "the server's heap at rest grows by %s KiB across each probe's %d connections and %d small requests "
               "(at most %d): a leak (%s)" %
               (", ".join("%.0f" % (g * 1024) for g in last), measured,
                measured * (PROBE_WRITES_EACH * 2 + PROBE_READS_EACH), PROBE_GROWTH_KIB, self.summary()))
        slope, growth = self.trend()
        expect(not (slope > TREND_KIB_PER_REQUEST and growth > TREND_GROWTH_MIB),
               "the server's heap at rest rises with the work: %.1f KiB a request, %.0f MiB over a life: a leak (%s)" %
               (slope, growth, self.summary()))

    def trend(self):
        """The slope of the heap at rest against the requests served, within each life and pooled over
        lives (each compared with its own start), and the growth it makes over the longest life."""
        top = bottom = 0.0
        span = 0
        for life in self.lives:
            rest = life["heap"][1:]
            if len(rest) < 2:
                continue
            mx = statistics.mean(x for x, _ in rest)
            my = statistics.mean(y for _, y in rest)
            top += sum((x - mx) * (y - my) for x, y in rest)
            bottom += sum((x - mx) ** 2 for x, _ in rest)
            span = max(span, max(x for x, _ in rest) - min(x for x, _ in rest))
        if bottom == 0:
            return 0.0, 0.0
        slope = top / bottom * 1024  # KiB a request
        return slope, slope * span / 1024

    def summary(self):
        parts = []
        for i, life in enumerate(self.lives):
            timer = [m for _, m in life["timer"]]
            rest = [m for _, m in life["rest"]]
            if not timer and not rest:
                continue
            heap = ""
            if life["heap"]:
                heap = ", heap at rest %s MiB after %s requests" % (
                    "/".join("%.1f" % m for _, m in life["heap"]), "/".join(str(x) for x, _ in life["heap"]))
            parts.append("life %d: resident peak %.0f MiB, at rest %s MiB%s, fds %s" % (
                i + 1, max(timer + rest), "/".join("%.0f" % m for m in rest) or "-", heap,
                "/".join(str(f) for f in life["fds"]) or "-"))
        if self.judge_memory:
            slope, growth = self.trend()
            parts.append("probe heap growth %s KiB; trend %.2f KiB a request" % (
                "/".join("%.0f" % (g * 1024) for g in self.probe_growth) or "-", slope))
        return "; ".join(parts)


__all__ = ["check_storage", "Probe", "Resources", "Failure"]
