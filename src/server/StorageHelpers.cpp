#include "server/StorageHelpers.h"

#include "core/SyncNames.h"
#include "server/Database.h"
#include "server/DatabasePool.h"
#include "server/SessionStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace wobblefen::server {

std::variant<QString, ServerResponse> requestAccount(SessionStore& sessions, const ServerRequest& request) {
    const std::optional<QString> account = sessions.sessionAccount(request.bearerToken().value_or(QString()));
    if (!account)
        return ServerResponse::error(401, QStringLiteral("Not signed in"));
    return *account;
}

std::variant<QString, ServerResponse> requestAccount(Database& db, const QDateTime& now,
                                                     const std::optional<QString>& token) {
    const SnapshotClock clock(now);
    SessionStore sessions(db, clock);
    const std::optional<QString> account = sessions.sessionAccount(token.value_or(QString()));
    if (!account)
        return ServerResponse::error(401, QStringLiteral("Not signed in"));
    return *account;
}

void lockAccount(Database& db, const QString& accountID) {
    // A write that changes nothing, for its row lock (SQLite's transactions already hold the
    // database's write lock).
    db.run(QStringLiteral("UPDATE accounts SET meme_backup_off = meme_backup_off WHERE id = ?"), {accountID});
}

bool isPlainName(const QString& name) {
    if (!SyncNames::isValidComponent(name))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isPublicName(const QString& name) {
    if (!isPlainName(name))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200B || u == 0x2060 ||
            u == 0xFEFF)
            return false;
    }
    return true;
}

QString isoMillisText(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString newStorageId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QByteArray storedBytes(const QByteArray& bytes) {
    return bytes.isNull() ? QByteArray("") : bytes;
}

ServerResponse jsonArrayResponse(int status, const QJsonArray& array) {
    return ServerResponse{status,
                          QByteArrayLiteral("application/json"),
                          QJsonDocument(array).toJson(QJsonDocument::Compact),
                          {},
                          nullptr};
}

ServerResponse bytesResponse(const QByteArray& bytes, const QByteArray& contentType) {
    return ServerResponse{200, contentType, bytes, {}, nullptr};
}

} // namespace wobblefen::server
