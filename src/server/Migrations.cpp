#include "server/Migrations.h"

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
    };
    return steps;
}

} // namespace wobblefen::server
