"""The server's database as the soak sees it from outside: the engine's settings for the server,
accounts with sessions written straight into it (as the server's tests do), and what is stored,
read back for the checks. PostgreSQL runs on a private cluster started by the tests' own wrapper.
"""

import hashlib
import os
import secrets
import sqlite3
import subprocess
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
POSTGRES_WRAPPER = os.path.normpath(os.path.join(HERE, "..", "..", "wrappers", "postgres.sh"))

PIECE_BYTES = 256 * 1024


class SQLiteStore:
    engine = "sqlite"

    def __init__(self, folder):
        self.path = os.path.join(folder, "server.sqlite")

    def settings(self):
        return {"path": self.path}

    def query(self, sql, params=()):
        # A short-lived reader beside the running server; WAL lets it read while the server writes.
        db = sqlite3.connect(self.path, timeout=30)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()

    def execute(self, sql, params=()):
        self.execute_all([(sql, params)])

    def execute_all(self, statements):
        db = sqlite3.connect(self.path, timeout=30)
        try:
            for sql, params in statements:
                db.execute(sql, params)
            db.commit()
        finally:
            db.close()

    def stored_meme_hashes(self):
        """(account, folder, filename) -> sha256 hex of the bytes as stored (row or pieces)."""
        out = {}
        db = sqlite3.connect(self.path, timeout=30)
        try:
            for account, folder, filename, data in db.execute(
                "SELECT account_id, folder, filename, data FROM meme_backup_files WHERE deleted = 0"
            ):
                digest = hashlib.sha256()
                if data is not None:
                    digest.update(data)
                else:
                    for (piece,) in db.execute(
                        "SELECT data FROM meme_backup_pieces WHERE account_id = ? AND folder = ? "
                        "AND filename = ? ORDER BY piece",
                        (account, folder, filename),
                    ):
                        digest.update(piece)
                out[(account, folder, filename)] = digest.hexdigest()
            return out
        finally:
            db.close()

    def stored_sync_hashes(self):
        """(account, name) -> (size, sha256 hex) of every synced file."""
        db = sqlite3.connect(self.path, timeout=30)
        try:
            out = {}
            # A file in pieces has its name stored as bytes.
            for a, n, d, stored in db.execute("SELECT account_id, CAST(name AS TEXT), data, name FROM sync_files"):
                if len(d) == 0:
                    d = b"".join(p for (p,) in db.execute(
                        "SELECT data FROM sync_file_pieces WHERE account_id = ? AND name = ? ORDER BY piece",
                        (a, stored)))
                out[(a, n)] = (len(d), hashlib.sha256(d).hexdigest())
            return out
        finally:
            db.close()

    def close(self):
        pass


class PostgresStore:
    engine = "postgres"

    def __init__(self, folder):
        self.state = os.path.join(folder, "postgres.state")
        subprocess.run([POSTGRES_WRAPPER, "start", self.state], check=True, stdout=subprocess.DEVNULL)
        with open(self.state) as f:
            self.socket_folder = f.read().strip()
        self.name = "soak_" + uuid.uuid4().hex[:12]
        self._psql("postgres", "CREATE DATABASE " + self.name)

    def settings(self):
        return {"engine": "postgres", "host": self.socket_folder, "name": self.name, "user": "postgres"}

    def _psql(self, database, sql):
        run = subprocess.run(
            ["psql", "-h", self.socket_folder, "-U", "postgres", "-d", database, "-X", "-q", "-A", "-t",
             "-F", "\x1f", "-v", "ON_ERROR_STOP=1", "-c", sql],
            capture_output=True, text=True,
        )
        if run.returncode != 0:
            raise RuntimeError("psql: %s: %s" % (sql[:80], run.stderr.strip()))
        return [tuple(line.split("\x1f")) for line in run.stdout.splitlines() if line]

    @staticmethod
    def _literal(value):
        if value is None:
            return "NULL"
        if isinstance(value, int):
            return str(value)
        return "'" + str(value).replace("'", "''") + "'"

    def _bind(self, sql, params):
        parts = sql.split("?")
        assert len(parts) == len(params) + 1, sql
        return "".join(p + (self._literal(v) if i < len(params) else "") for i, (p, v) in
                       enumerate(zip(parts, list(params) + [None])))

    def query(self, sql, params=()):
        rows = self._psql(self.name, self._bind(sql, params))
        # psql prints text: numbers come back as such where they look like ones.
        return [tuple(int(v) if v.lstrip("-").isdigit() else v for v in row) for row in rows]

    def execute(self, sql, params=()):
        self.execute_all([(sql, params)])

    def execute_all(self, statements):
        self._psql(self.name, "; ".join(self._bind(sql, params) for sql, params in statements))

    def stored_meme_hashes(self):
        rows = self._psql(
            self.name,
            "SELECT f.account_id, f.folder, f.filename, encode(sha256(COALESCE(f.data, (SELECT "
            "string_agg(p.data, ''::bytea ORDER BY p.piece) FROM meme_backup_pieces p WHERE "
            "p.account_id = f.account_id AND p.folder = f.folder AND p.filename = f.filename), "
            "''::bytea)), 'hex') FROM meme_backup_files f WHERE f.deleted = 0",
        )
        return {(a, f, n): h for a, f, n, h in rows}

    def stored_sync_hashes(self):
        rows = self._psql(self.name,
                          "SELECT f.account_id, f.name, length(b.data), encode(sha256(b.data), 'hex') FROM sync_files f "
                          "CROSS JOIN LATERAL (SELECT CASE WHEN length(f.data) > 0 THEN f.data ELSE COALESCE((SELECT "
                          "string_agg(p.data, ''::bytea ORDER BY p.piece) FROM sync_file_pieces p WHERE "
                          "p.account_id = f.account_id AND p.name = f.name), ''::bytea) END AS data) b")
        return {(a, n): (int(size), h) for a, n, size, h in rows}

    def close(self):
        subprocess.run([POSTGRES_WRAPPER, "stop", self.state], stdout=subprocess.DEVNULL)


def open_store(engine, folder):
    return PostgresStore(folder) if engine == "postgres" else SQLiteStore(folder)


def add_account(store, label):
    """A signed-in account made in the database directly; gives (account id, bearer token)."""
    return add_accounts(store, [label])[0]


def add_accounts(store, labels):
    """Signed-in accounts made in one go (one psql run on PostgreSQL); gives [(account id, token)]."""
    made, statements = [], []
    now = int(time.time())
    for label in labels:
        account = str(uuid.uuid4()).upper()
        token = secrets.token_urlsafe(32)
        statements += [
            ("INSERT INTO accounts (id, email, created_at) VALUES (?, ?, ?)", (account, None, now)),
            ("INSERT INTO identities (provider, subject, account_id, email, created_at, last_sign_in_at) "
             "VALUES (?, ?, ?, ?, ?, ?)", ("google", "soak-" + label, account, None, now, now)),
            ("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
             (hashlib.sha256(token.encode()).hexdigest(), account, now, now + 30 * 86400)),
        ]
        made.append((account, token))
    store.execute_all(statements)
    return made


def make_folder():
    return tempfile.mkdtemp(prefix="wobblefen-soak.")
