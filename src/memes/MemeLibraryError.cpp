#include "memes/MemeLibraryError.h"

namespace wobblefen {

namespace {

QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

} // namespace

QString MemeLibraryError::description() const {
    switch (m_kind) {
    case Kind::archiveFailed:
        return QStringLiteral("the system ") + m_argument + QStringLiteral(" step failed");
    case Kind::invalidFolderName:
        return m_argument;
    case Kind::folderExists:
        return QStringLiteral("a folder named ") + quoted(m_argument) + QStringLiteral(" already exists");
    case Kind::folderNotFound:
        return QStringLiteral("no folder ") + quoted(m_argument);
    case Kind::folderIsReadOnly:
        return quoted(m_argument) + QStringLiteral(" is a community folder — it's read-only");
    case Kind::folderIsReserved:
        return quoted(m_argument) + QStringLiteral(" is the default folder — it can't be renamed or deleted");
    case Kind::memeNotFound:
        return QStringLiteral("no meme ") + quoted(m_argument) + QStringLiteral(" in the library");
    case Kind::invalidPack:
        return QStringLiteral("not a meme pack (no images found)");
    }
    return {};
}

} // namespace wobblefen
