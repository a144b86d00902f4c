#pragma once

#include "memes/MemeCommunityRecords.h"
#include "wire/MemeEmotion.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

class VovCoordinator;

// Copying one catalogue meme into My Memes, and the address both the add and the thumbnails fetch
// a catalogue image from. The catalogue is the backend's: its ids and file names are outside
// input, so neither may steer the request's path or the temporary file's place.
namespace CommunityMemeAdd {

// Image replies longer than this are cut off: the same bound as a meme file of the catalogue.
inline constexpr qint64 kMaxImageBytes = 8'388'608;
inline const QString kTemporaryPrefix = QStringLiteral("community-meme-");

// `<base without one trailing "/">/memes/community/<id>`, the id as one percent-encoded path
// segment. None without a base, for a base that is no http(s) address, or for an empty id.
std::optional<QUrl> imageURL(const QString& backendBaseUrl, const QString& id);

// A plain GET that carries no credentials: no cookies are sent or kept, no login is reused.
QNetworkRequest imageRequest(const QUrl& url);

// The last path component of `filename` ("/" and "\" both separate), or "meme" when that is
// empty or only dots.
QString plainFilename(const QString& filename);
// "community-meme-<UUID>-<plain file name>": ends in the catalogue's name, so the library's guess
// of an emotion from the name still works.
QString temporaryFileName(const QString& filename, const QUuid& uuid);

// The first entry that is exactly an emotion's name.
std::optional<MemeEmotion> chosenEmotion(const QStringList& emotions);

// Creates `path` (never an existing file, never through a link) 0600 and writes `bytes` whole.
bool writeExclusive(const QString& path, const QByteArray& bytes);

// Steps 4 to 10 of an add: downloads `url` over the coordinator's shared network manager,
// writes the bytes to a new file in a private temporary folder, imports it into My Memes with the
// meme's first known emotion, removes the file and gives the status line. Runs to its end whether
// or not anyone still waits for it; never fails.
QCoro::Task<QString> downloadAndImport(QPointer<VovCoordinator> coordinator, CommunityMeme meme, QUrl url);

} // namespace CommunityMemeAdd

} // namespace wobblefen
