#include "memes/MemeSyncLogic.h"

#include "memes/MemeNames.h"
#include "wire/SyncNames.h"

#include <algorithm>
#include <map>

namespace wobblefen::MemeSyncLogic {

namespace {

struct KeyOrder {
    bool operator()(const QString& a, const QString& b) const { return keyLess(a, b); }
};

bool matches(const std::optional<QString>& digest, const QString& other) {
    return digest && *digest == other;
}

} // namespace

QString key(const QString& folder, const QString& filename) {
    return folder + u'/' + filename;
}

bool isValidComponent(const QString& name) {
    return SyncNames::isValidComponent(name);
}

bool keyLess(const QString& a, const QString& b) {
    return MemeNames::keyLess(a, b);
}

QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

QList<MemeSyncAction> plan(const QList<MemeSyncLocalFile>& localFiles,
                           const QList<MemeSyncRemoteFile>& remoteFiles,
                           const QMap<QString, MemeSyncMark>& marks) {
    std::map<QString, const MemeSyncLocalFile*, KeyOrder> local;
    std::map<QString, const MemeSyncRemoteFile*, KeyOrder> remote;
    std::map<QString, bool, KeyOrder> keys;
    for (const MemeSyncLocalFile& file : localFiles) {
        const QString k = key(file.folder, file.filename);
        local.emplace(k, &file);
        keys.emplace(k, true);
    }
    for (const MemeSyncRemoteFile& file : remoteFiles) {
        const QString k = key(file.folder, file.filename);
        remote.emplace(k, &file);
        keys.emplace(k, true);
    }

    using Kind = MemeSyncAction::Kind;
    QList<MemeSyncAction> actions;
    for (const auto& [k, unused] : keys) {
        const auto l = local.find(k);
        const auto r = remote.find(k);
        const MemeSyncLocalFile* L = l == local.end() ? nullptr : l->second;
        const MemeSyncRemoteFile* R = r == remote.end() ? nullptr : r->second;
        const auto m = marks.constFind(k);
        const MemeSyncMark* M = m == marks.constEnd() ? nullptr : &*m;
        const QDateTime rTime = R && R->updatedAt ? *R->updatedAt : distantPast();

        std::optional<Kind> kind;
        if (!L) {
            if (R->deleted)
                kind.reset();
            else if (!M)
                kind = Kind::pull;
            else if (matches(R->sha256, M->sha256))
                kind = Kind::deleteRemote;
            else
                kind = rTime > M->mtime ? Kind::pull : Kind::deleteRemote;
        } else if (!R) {
            // The backend never forgets a deletion (another computer's leaves a tombstone): a
            // marked file it does not list at all was lost there, and goes up again.
            kind = Kind::push;
        } else if (!R->deleted) {
            if (matches(R->sha256, L->sha256))
                kind.reset();
            else if (!M)
                kind = Kind::pull;
            else if (L->sha256 == M->sha256)
                kind = Kind::pull;
            else if (matches(R->sha256, M->sha256))
                kind = Kind::push;
            else
                kind = L->mtime > rTime ? Kind::push : Kind::pull;
        } else {
            if (M && L->sha256 == M->sha256)
                kind = Kind::deleteLocal;
            else
                kind = L->mtime > rTime ? Kind::push : Kind::deleteLocal;
        }
        if (kind)
            actions.append({*kind, L ? L->folder : R->folder, L ? L->filename : R->filename});
    }
    return actions;
}

} // namespace wobblefen::MemeSyncLogic
