#include "memes/MemeSyncRecords.h"

#include "core/Json.h"
#include "core/Rfc3339.h"

#include <QJsonObject>

namespace wobblefen {

MemeSyncRemoteFile MemeSyncRemoteFile::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSyncRemoteFile"));
    return MemeSyncRemoteFile{
        r.string(QStringLiteral("folder")),
        r.string(QStringLiteral("filename")),
        r.optInteger64(QStringLiteral("bytes")),
        r.optString(QStringLiteral("sha256")),
        Rfc3339::parse(r.optString(QStringLiteral("updatedAt"))),
        r.boolean(QStringLiteral("deleted"), false),
    };
}

QJsonValue MemeSyncRemoteFile::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("folder"), folder);
    JsonWrite::put(o, QStringLiteral("filename"), filename);
    JsonWrite::put(o, QStringLiteral("bytes"), bytes);
    JsonWrite::put(o, QStringLiteral("sha256"), sha256);
    JsonWrite::put(o, QStringLiteral("updatedAt"), updatedAt);
    JsonWrite::put(o, QStringLiteral("deleted"), deleted);
    return o;
}

MemeSyncMark MemeSyncMark::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSyncMark"));
    return {r.string(QStringLiteral("sha256")), r.date(QStringLiteral("mtime"))};
}

QJsonValue MemeSyncMark::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("sha256"), sha256);
    JsonWrite::put(o, QStringLiteral("mtime"), mtime);
    return o;
}

MemeSyncState MemeSyncState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSyncState"));
    MemeSyncState state;
    state.lastSyncAt = r.optDate(QStringLiteral("lastSyncAt"));
    state.lastError = r.optString(QStringLiteral("lastError"));
    if (r.has(QStringLiteral("marks"))) {
        const QJsonObject marks = r.objectValue(QStringLiteral("marks"));
        for (auto it = marks.begin(); it != marks.end(); ++it)
            state.marks.insert(it.key(), MemeSyncMark::fromJson(it.value()));
    }
    state.fileCount = r.integer(QStringLiteral("fileCount"), 0);
    state.backupOptInOff = r.boolean(QStringLiteral("backupOptInOff"), false);
    state.accountID = r.optString(QStringLiteral("accountID"));
    return state;
}

QJsonValue MemeSyncState::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, QStringLiteral("lastSyncAt"), lastSyncAt);
    JsonWrite::put(o, QStringLiteral("lastError"), lastError);
    QJsonObject markObject;
    for (auto it = marks.begin(); it != marks.end(); ++it)
        markObject.insert(it.key(), it->toJson());
    JsonWrite::put(o, QStringLiteral("marks"), markObject);
    JsonWrite::put(o, QStringLiteral("fileCount"), fileCount);
    JsonWrite::put(o, QStringLiteral("backupOptInOff"), backupOptInOff);
    JsonWrite::put(o, QStringLiteral("accountID"), accountID);
    return o;
}

} // namespace wobblefen
