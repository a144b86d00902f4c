#include "server/storage/Migrations.h"

#include "server/storage/PiecedFiles.h"

namespace wobblefen::server {

// Times are whole seconds since 1970 (BIGINT); identifiers and hashes are text. Every row that
// belongs to a user carries its account id. Secrets are kept only as SHA-256 hex digests.
const QList<Migration>& migrations() {
    static const QList<Migration> steps{
        {1,
         {
             QStringLiteral("CREATE TABLE accounts ("
                            " id TEXT PRIMARY KEY,"
                            " email TEXT,"
                            " created_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE identities ("
                            " provider TEXT NOT NULL,"
                            " subject TEXT NOT NULL,"
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " email TEXT,"
                            " created_at BIGINT NOT NULL,"
                            " last_sign_in_at BIGINT NOT NULL,"
                            " PRIMARY KEY (provider, subject))"),
             QStringLiteral("CREATE INDEX identities_account ON identities (account_id)"),
             QStringLiteral("CREATE TABLE sessions ("
                            " token_hash TEXT PRIMARY KEY,"
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " created_at BIGINT NOT NULL,"
                            " expires_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX sessions_account ON sessions (account_id)"),
             QStringLiteral("CREATE INDEX sessions_expiry ON sessions (expires_at)"),
             QStringLiteral("CREATE TABLE handoff_codes ("
                            " code_hash TEXT PRIMARY KEY,"
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " code_challenge TEXT NOT NULL,"
                            " expires_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX handoff_codes_expiry ON handoff_codes (expires_at)"),
             QStringLiteral("CREATE TABLE signin_flows ("
                            " state_hash TEXT PRIMARY KEY,"
                            " expires_at BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX signin_flows_expiry ON signin_flows (expires_at)"),
             QStringLiteral("CREATE TABLE rate_counters ("
                            " bucket TEXT NOT NULL,"
                            " window_start BIGINT NOT NULL,"
                            " hits INTEGER NOT NULL,"
                            " PRIMARY KEY (bucket, window_start))"),
             QStringLiteral("CREATE INDEX rate_counters_window ON rate_counters (window_start)"),
         }},
        // Storage: synced data files, meme backup, the community catalogue and submissions. File
        // contents are BYTEA columns (a blob on SQLite); times of these rows are milliseconds.
        {2,
         {
             QStringLiteral("ALTER TABLE accounts ADD COLUMN meme_backup_off INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE TABLE sync_files ("
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " name TEXT NOT NULL,"
                            " size BIGINT NOT NULL,"
                            " updated_at_ms BIGINT NOT NULL,"
                            " data BYTEA NOT NULL,"
                            " PRIMARY KEY (account_id, name))"),
             // A deleted file keeps its row as a tombstone, without its bytes.
             QStringLiteral("CREATE TABLE meme_backup_files ("
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " folder TEXT NOT NULL,"
                            " filename TEXT NOT NULL,"
                            " bytes BIGINT NOT NULL,"
                            " sha256 TEXT,"
                            " updated_at_ms BIGINT NOT NULL,"
                            " deleted INTEGER NOT NULL,"
                            " data BYTEA,"
                            " PRIMARY KEY (account_id, folder, filename))"),
             QStringLiteral("CREATE TABLE community_folders ("
                            " id TEXT PRIMARY KEY,"
                            " name TEXT NOT NULL UNIQUE,"
                            " created_at_ms BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE community_memes ("
                            " id TEXT PRIMARY KEY,"
                            " folder_id TEXT NOT NULL REFERENCES community_folders (id) ON DELETE CASCADE,"
                            " filename TEXT NOT NULL,"
                            " content_type TEXT NOT NULL,"
                            " emotions TEXT NOT NULL,"
                            " bytes BIGINT NOT NULL,"
                            " sha256 TEXT NOT NULL,"
                            " data BYTEA NOT NULL,"
                            " added_at_ms BIGINT NOT NULL,"
                            " position INTEGER NOT NULL,"
                            " submission_id TEXT)"),
             QStringLiteral("CREATE INDEX community_memes_folder ON community_memes (folder_id)"),
             // A single meme is a submission of kind "meme" with one file; a pack has its name.
             // The bytes of a reviewed submission are dropped (approved ones live on in the
             // catalogue).
             QStringLiteral("CREATE TABLE meme_submissions ("
                            " id TEXT PRIMARY KEY,"
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " kind TEXT NOT NULL,"
                            " name TEXT,"
                            " note TEXT,"
                            " status TEXT NOT NULL,"
                            " created_at_ms BIGINT NOT NULL,"
                            " reviewed_at_ms BIGINT,"
                            " review_note TEXT)"),
             QStringLiteral(
                 "CREATE INDEX meme_submissions_account ON meme_submissions (account_id, created_at_ms)"),
             QStringLiteral("CREATE INDEX meme_submissions_status ON meme_submissions (status)"),
             QStringLiteral("CREATE TABLE meme_submission_files ("
                            " submission_id TEXT NOT NULL REFERENCES meme_submissions (id) ON DELETE CASCADE,"
                            " position INTEGER NOT NULL,"
                            " filename TEXT NOT NULL,"
                            " content_type TEXT NOT NULL,"
                            " emotions TEXT NOT NULL,"
                            " bytes BIGINT NOT NULL,"
                            " sha256 TEXT NOT NULL,"
                            " data BYTEA,"
                            " PRIMARY KEY (submission_id, position))"),
         }},
        // Model use: tokens per account, lane and UTC day; the meeting audio booked per request,
        // in milliseconds, for the weekly budget.
        {3,
         {
             QStringLiteral("CREATE TABLE model_usage ("
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " lane TEXT NOT NULL,"
                            " day BIGINT NOT NULL,"
                            " requests BIGINT NOT NULL,"
                            " prompt_tokens BIGINT NOT NULL,"
                            " completion_tokens BIGINT NOT NULL,"
                            " PRIMARY KEY (account_id, lane, day))"),
             QStringLiteral("CREATE TABLE audio_bookings ("
                            " account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,"
                            " booked_at BIGINT NOT NULL,"
                            " audio_ms BIGINT NOT NULL)"),
             QStringLiteral("CREATE INDEX audio_bookings_account ON audio_bookings (account_id, booked_at)"),
         }},
        // The bytes of a backed-up meme larger than one piece move out of its row into rows of
        // pieces: a piece of a large file is then read on its own, where a part of one value made
        // SQLite walk all of it that comes before. The files stored so far are cut here.
        {4,
         {
             QStringLiteral(
                 "CREATE TABLE meme_backup_pieces ("
                 " account_id TEXT NOT NULL,"
                 " folder TEXT NOT NULL,"
                 " filename TEXT NOT NULL,"
                 " piece INTEGER NOT NULL,"
                 " data BYTEA NOT NULL,"
                 " PRIMARY KEY (account_id, folder, filename, piece),"
                 " FOREIGN KEY (account_id, folder, filename)"
                 " REFERENCES meme_backup_files (account_id, folder, filename) ON DELETE CASCADE)"),
             QStringLiteral(
                 "WITH RECURSIVE numbers (piece) AS (SELECT 0 UNION ALL SELECT piece + 1 FROM numbers "
                 "WHERE (piece + 1) * %1 < (SELECT MAX(length(data)) FROM meme_backup_files)) "
                 "INSERT INTO meme_backup_pieces (account_id, folder, filename, piece, data) "
                 "SELECT f.account_id, f.folder, f.filename, numbers.piece, "
                 "substr(f.data, numbers.piece * %1 + 1, %1) "
                 "FROM meme_backup_files f JOIN numbers ON numbers.piece * %1 < length(f.data) "
                 "WHERE f.deleted = 0 AND length(f.data) > %1")
                 .arg(kStoredPieceBytes),
             QStringLiteral("UPDATE meme_backup_files SET data = NULL WHERE length(data) > %1")
                 .arg(kStoredPieceBytes),
         }},
        // Every store of a synced file counts up its revision: a file sent in parts is read part by
        // part, each only while the file is still the revision whose sending began.
        {5,
         {
             QStringLiteral("ALTER TABLE sync_files ADD COLUMN revision BIGINT NOT NULL DEFAULT 0"),
         }},
        // Rows of pieces for synced files larger than one piece, where the engine reads a part of
        // one value only by walking all of it that comes before (SQLite). Such a file's row keeps an
        // empty value (the column takes no NULL), which tells it from a file stored whole in its
        // row, as before and as an older instance still stores it. Files stored so far stay in their
        // rows until they are next stored.
        {6,
         {
             QStringLiteral("CREATE TABLE sync_file_pieces ("
                            " account_id TEXT NOT NULL,"
                            " name TEXT NOT NULL,"
                            " piece INTEGER NOT NULL,"
                            " data BYTEA NOT NULL,"
                            " PRIMARY KEY (account_id, name, piece),"
                            " FOREIGN KEY (account_id, name)"
                            " REFERENCES sync_files (account_id, name) ON DELETE CASCADE)"),
         }},
        // How far the clock every instance reads alike (see DatabaseClock) was from the storing
        // instance's own when a synced file was stored, so that how long ago that was is told on the
        // shared clock, whatever the instances' clocks say. Rows an older instance stores keep none
        // (or the one before theirs).
        {7,
         {
             QStringLiteral("ALTER TABLE sync_files ADD COLUMN shared_clock_offset_ms BIGINT"),
         }},
        // The same for sessions, hand-off codes and sign-in flows, so that whether one has expired is
        // told on the shared clock too; rows an older instance writes keep none and expire by the
        // instances' clocks. Rate windows on the shared clock, one a bucket from its first request, in
        // a table of their own so that an older instance's purge (by its own clock) never clears a
        // window that is still counting.
        {8,
         {
             QStringLiteral("ALTER TABLE sessions ADD COLUMN shared_clock_offset_ms BIGINT"),
             QStringLiteral("ALTER TABLE handoff_codes ADD COLUMN shared_clock_offset_ms BIGINT"),
             QStringLiteral("ALTER TABLE signin_flows ADD COLUMN shared_clock_offset_ms BIGINT"),
             QStringLiteral("CREATE TABLE rate_windows ("
                            " bucket TEXT PRIMARY KEY,"
                            " window_start_ms BIGINT NOT NULL,"
                            " hits INTEGER NOT NULL)"),
             QStringLiteral("CREATE INDEX rate_windows_window ON rate_windows (window_start_ms)"),
         }},
        // The same for meme submissions and audio bookings, so that the submissions of the last hour
        // and the audio booked since the week began are counted alike by instances whose clocks
        // disagree; rows an older instance writes keep none and are placed by the instances' clocks.
        {9,
         {
             QStringLiteral("ALTER TABLE meme_submissions ADD COLUMN shared_clock_offset_ms BIGINT"),
             QStringLiteral("ALTER TABLE audio_bookings ADD COLUMN shared_clock_offset_ms BIGINT"),
         }},
        // A table a build since replaced kept a clock in; unused.
        {10,
         {
             QStringLiteral("CREATE TABLE clock_floor ("
                            " id INTEGER PRIMARY KEY,"
                            " floor_ms BIGINT NOT NULL)"),
         }},
        // The SHA-256 of a synced file, and the revision and moment of the store it was taken at: an
        // older instance's store over the row keeps the digest of the bytes it replaced, which is
        // served only while the row is still the store it was taken for. Rows stored so far have none.
        {11,
         {
             QStringLiteral("ALTER TABLE sync_files ADD COLUMN sha256 TEXT"),
             QStringLiteral("ALTER TABLE sync_files ADD COLUMN sha256_revision BIGINT"),
             QStringLiteral("ALTER TABLE sync_files ADD COLUMN sha256_updated_at_ms BIGINT"),
         }},
        // What a rate window last left in the whole-minute counters an older build reads (the
        // minute and the count), for a build that took what they gained since into its windows;
        // later builds leave them to it.
        {12,
         {
             QStringLiteral("ALTER TABLE rate_windows ADD COLUMN counted_minute BIGINT"),
             QStringLiteral("ALTER TABLE rate_windows ADD COLUMN counted_hits BIGINT"),
         }},
        // Listings read nothing that lies after a stored value in its row: on SQLite a value larger
        // than a page continues in a chain of pages that must be walked whole to reach the columns
        // behind it. The catalogue's order comes from an index; on SQLite a synced file's current
        // digest lies in a table of its own, kept by the database itself from whatever any build
        // writes into the row (a build that knows no digest leaves the one of the bytes it replaced,
        // which is then not current). Here each meme of the catalogue is read once for the index,
        // and of the synced files only those that carry a digest.
        {13,
         {
             QStringLiteral("CREATE INDEX community_memes_order ON community_memes (position, id)"),
         },
         {
             QStringLiteral("CREATE TABLE sync_file_digests ("
                            " account_id TEXT NOT NULL,"
                            " name TEXT NOT NULL,"
                            " sha256 TEXT NOT NULL,"
                            " PRIMARY KEY (account_id, name)) WITHOUT ROWID"),
             QStringLiteral(
                 "CREATE TRIGGER sync_file_digest_inserted AFTER INSERT ON sync_files BEGIN "
                 "DELETE FROM sync_file_digests WHERE account_id = NEW.account_id AND name = NEW.name; "
                 "INSERT INTO sync_file_digests (account_id, name, sha256) "
                 "SELECT NEW.account_id, NEW.name, NEW.sha256 WHERE NEW.sha256 IS NOT NULL "
                 "AND NEW.sha256_revision = NEW.revision "
                 "AND NEW.sha256_updated_at_ms = NEW.updated_at_ms; END"),
             QStringLiteral(
                 "CREATE TRIGGER sync_file_digest_updated AFTER UPDATE ON sync_files BEGIN "
                 "DELETE FROM sync_file_digests WHERE (account_id = OLD.account_id AND name = OLD.name) "
                 "OR (account_id = NEW.account_id AND name = NEW.name); "
                 "INSERT INTO sync_file_digests (account_id, name, sha256) "
                 "SELECT NEW.account_id, NEW.name, NEW.sha256 WHERE NEW.sha256 IS NOT NULL "
                 "AND NEW.sha256_revision = NEW.revision "
                 "AND NEW.sha256_updated_at_ms = NEW.updated_at_ms; END"),
             QStringLiteral(
                 "CREATE TRIGGER sync_file_digest_deleted AFTER DELETE ON sync_files BEGIN "
                 "DELETE FROM sync_file_digests WHERE account_id = OLD.account_id AND name = OLD.name; "
                 "END"),
             QStringLiteral("INSERT INTO sync_file_digests (account_id, name, sha256) "
                            "SELECT account_id, name, sha256 FROM sync_files WHERE sha256 IS NOT NULL "
                            "AND sha256_revision = revision AND sha256_updated_at_ms = updated_at_ms"),
         }},
    };
    return steps;
}

} // namespace wobblefen::server
