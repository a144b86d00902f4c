"""What must hold whenever the workers stand still: what the database stores is whole, within the
quotas and one of the versions the shadow model allows; no piece is orphaned or partial; the
server's descriptors and resident memory show no trend."""

import time

from operations import Failure, expect
from server_process import STORAGE
from shadow import PIECE_BYTES


def check_storage(store, accounts):
    """Every stored row against the shadow model and the stored pieces."""
    by_id = {a.id: a for a in accounts}
    # Synced files: size as stored, quota, and content one of the versions allowed.
    totals = {}
    for account, name, size, length in store.query("SELECT account_id, name, size, length(data) FROM sync_files"):
        expect(size == length, "sync file %s of %s records %s bytes, holds %s" % (name, account[:8], size, length))
        totals[account] = totals.get(account, 0) + size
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


class ResourceTrend:
    """Descriptors and resident memory of one server life, sampled while nothing is under way."""

    def __init__(self, judge_memory=True):
        self.fds, self.rss = [], []
        # A sanitizer build keeps what the program freed in its quarantine and never gives its heap
        # back: its resident memory says nothing of what the server holds, so the release build
        # judges that.
        self.judge_memory = judge_memory

    def sample(self, server):
        # Connections that just ended linger a moment: wait for the count to come back down.
        deadline = time.monotonic() + 8
        fds = server.descriptors()
        while self.fds and fds > min(self.fds) + 8 and time.monotonic() < deadline:
            time.sleep(0.25)
            fds = server.descriptors()
        self.fds.append(fds)
        self.rss.append(server.resident_mib())
        expect(fds <= min(self.fds) + 16, "the server holds %d descriptors at rest, %d before: %s" % (fds, min(self.fds), self.fds))
        rising = len(self.rss) >= 6 and all(b > a for a, b in zip(self.rss[-6:], self.rss[-5:]))
        expect(not (self.judge_memory and rising and self.rss[-1] > 1.5 * self.rss[0] + 64),
               "resident memory at rest rises without end: %s MiB" % ", ".join("%.0f" % r for r in self.rss))

    def summary(self):
        if not self.fds:
            return "no samples"
        return "fds %d..%d, RSS %.0f..%.0f MiB over %d samples" % (min(self.fds), max(self.fds), min(self.rss),
                                                                  max(self.rss), len(self.rss))


__all__ = ["check_storage", "ResourceTrend", "Failure"]
