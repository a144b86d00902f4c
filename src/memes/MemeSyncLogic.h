#pragma once

#include "memes/MemeSyncRecords.h"

#include <QList>
#include <QMap>
#include <QString>

namespace wobblefen::MemeSyncLogic {

// The pure rules of the meme folder backup.

// The folder name of the files directly in the memes folder.
inline QString rootFolderName() {
    return QStringLiteral("My Memes");
}
// The memes folder's folders.json travels as "_meta" / "folders.json".
inline QString metaFolderName() {
    return QStringLiteral("_meta");
}
inline QString metaFilename() {
    return QStringLiteral("folders.json");
}
// folder + "/" + filename
QString key(const QString& folder, const QString& filename);
// Not empty, at most 128 characters, no leading ".", none of "..", "/" and "\" (the backend
// applies the same rule).
bool isValidComponent(const QString& name);
// Keys in ascending order of their Unicode scalar values.
bool keyLess(const QString& a, const QString& b);

// The three-way plan: at most one step per key of the local files and the manifest, in key order.
// A local file the manifest does not list is uploaded, marked or not.
QList<MemeSyncAction> plan(const QList<MemeSyncLocalFile>& localFiles,
                           const QList<MemeSyncRemoteFile>& remoteFiles,
                           const QMap<QString, MemeSyncMark>& marks);

// A date that compares earlier than every real modification date and survives memesync.json.
QDateTime distantPast();

} // namespace wobblefen::MemeSyncLogic
