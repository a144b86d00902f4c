#include "memes/MemeSyncRecords.h"

#include "core/Json.h"
#include "core/Rfc3339.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace wobblefen {

namespace {

// The key a file is planned under ("folder/filename"); the records sit below the plan, so they
// spell it themselves.
QString listedKey(const QString& folder, const QString& filename) {
    return folder + u'/' + filename;
}

} // namespace

namespace {

const QString kRemoteFileRecord = QStringLiteral("MemeSyncRemoteFile");

std::optional<QString> readDigest(const JsonReader& r) {
    const std::optional<QString> text = r.optString(QStringLiteral("sha256"));
    if (!text || text->isEmpty())
        return std::nullopt;
    static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!digest.match(*text).hasMatch())
        r.fail(QStringLiteral("sha256"), QStringLiteral("expected a SHA-256 in hexadecimal"));
    return text->toLower();
}

} // namespace

MemeSyncRemoteFile MemeSyncRemoteFile::fromJson(const QJsonValue& value) {
    const JsonReader r(value, kRemoteFileRecord);
    return MemeSyncRemoteFile{
        r.string(QStringLiteral("folder")),
        r.string(QStringLiteral("filename")),
        r.optInteger64(QStringLiteral("bytes")),
        readDigest(r),
        Rfc3339::parse(r.optString(QStringLiteral("updatedAt"))),
        r.boolean(QStringLiteral("deleted"), false),
    };
}

MemeSyncListing MemeSyncListing::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MemeSyncManifest"));
    MemeSyncListing listing;
    const QJsonArray entries = r.optArray(QStringLiteral("files")).value_or(QJsonArray());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue entry = entries.at(i);
        try {
            listing.files.append(MemeSyncRemoteFile::fromJson(entry));
        } catch (const DecodeError& e) {
            // One entry the app cannot use costs that file, not the run.
            const QJsonValue folder = entry.toObject().value(QStringLiteral("folder"));
            const QJsonValue filename = entry.toObject().value(QStringLiteral("filename"));
            QString named;
            if (folder.isString() && filename.isString()) {
                named = listedKey(folder.toString(), filename.toString());
                listing.unreadKeys.insert(named);
            } else {
                named = QStringLiteral("entry %1 of %2").arg(i + 1).arg(entries.size());
                listing.unnamedEntry = true;
            }
            listing.skipped.append(named + QStringLiteral(": ") + e.description());
        }
    }
    // A file listed twice alike is one file; listed twice differently, nothing tells which entry
    // holds, so it is known no better than an entry that cannot be read.
    QHash<QString, qsizetype> first;
    QSet<QString> differing;
    for (qsizetype i = 0; i < listing.files.size(); ++i) {
        const MemeSyncRemoteFile& file = listing.files.at(i);
        const QString key = listedKey(file.folder, file.filename);
        const auto seen = first.constFind(key);
        if (seen == first.constEnd())
            first.insert(key, i);
        else if (!(listing.files.at(*seen) == file))
            differing.insert(key);
    }
    if (first.size() != listing.files.size()) {
        QList<MemeSyncRemoteFile> kept;
        for (qsizetype i = 0; i < listing.files.size(); ++i) {
            const MemeSyncRemoteFile& file = listing.files.at(i);
            const QString key = listedKey(file.folder, file.filename);
            if (first.value(key) == i && !differing.contains(key))
                kept.append(file);
        }
        listing.files = kept;
        for (const QString& key : std::as_const(differing)) {
            listing.unreadKeys.insert(key);
            listing.skipped.append(key + QStringLiteral(": listed twice, differently"));
        }
    }
    return listing;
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
