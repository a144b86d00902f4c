#pragma once

#include "support/BackendServer.h"
#include "support/FakeModelServer.h"

#include "server/storage/Database.h"

#include <QSqlRecord>

namespace wobblefen::test {

// The operator's model service as the backend tests set it up: the fake model server, a model
// per lane, and a key the app must never see.
inline server::ModelUpstreamConfig upstreamConfig(const FakeModelServer& upstream) {
    server::ModelUpstreamConfig models;
    models.baseUrl = upstream.baseURL();
    models.mainModel = QStringLiteral("up-main");
    models.librarianModel = QStringLiteral("up-librarian");
    models.visionModel = QStringLiteral("up-vision");
    models.notesModel = QStringLiteral("up-notes");
    models.apiKey = QStringLiteral("operator-key");
    models.requestsPerMinute = 1000;
    return models;
}

inline BackendServer::Options withUpstream(const FakeModelServer& upstream,
                                           std::function<void(server::ModelUpstreamConfig&)> adjust = {}) {
    return BackendServer::Options{[&upstream, adjust](server::ServerConfig& config) {
        config.models = upstreamConfig(upstream);
        if (adjust)
            adjust(config.models);
    }};
}

// A session for a new account, as a sign-in would leave it.
inline QString signedInToken(BackendServer& backend, const QString& subject = QStringLiteral("subject-1")) {
    const QString accountID =
        backend.accounts().signInAccount(QStringLiteral("google"), subject, std::nullopt);
    return backend.sessions().createSession(accountID, 30 * 24 * 3600).token;
}

inline QString accountOf(BackendServer& backend, const QString& token) {
    return backend.sessions().sessionAccount(token).value_or(QString());
}

// requests, prompt and completion tokens counted for the account's lane, all days together.
inline QList<qint64> usageOf(BackendServer& backend, const QString& accountID, const QString& lane) {
    const auto row = backend.connection().row(
        QStringLiteral("SELECT SUM(requests), SUM(prompt_tokens), SUM(completion_tokens) FROM model_usage "
                       "WHERE account_id = ? AND lane = ?"),
        {accountID, lane});
    if (!row || row->value(0).isNull())
        return {0, 0, 0};
    return {row->value(0).toLongLong(), row->value(1).toLongLong(), row->value(2).toLongLong()};
}

} // namespace wobblefen::test
