#pragma once

#include <QString>
#include <QStringList>

// Names that both the app and the maker's backend must agree on for cloud sync and meme backup.
namespace wobblefen::SyncNames {

// The data files that cloud sync mirrors between computers, in the order the program lists them.
// A file takes part exactly when its name is one of these, compared case-sensitively.
const QStringList& dataFileNames();
bool isDataFileName(const QString& name);
// The largest data file cloud sync carries.
inline constexpr qint64 kMaxDataFileBytes = 2'097'152;

// Whether a folder or file name can be part of the meme backup: not empty, at most 128
// characters, not starting with ".", and holding none of "..", "/", "\" and NUL.
bool isValidComponent(const QString& name);
inline constexpr int kMaxComponentLength = 128;
// The largest file the meme backup carries.
inline constexpr qint64 kMaxMemeFileBytes = 8'388'608;

} // namespace wobblefen::SyncNames
