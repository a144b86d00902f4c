#include "memes/FolderState.h"

#include "memes/MemeLibraryConstants.h"

#include <QFileInfo>

namespace wobblefen {

bool FolderState::isMemesRoot() const {
    return !isCommunity && id == MemeLibraryConstants::defaultFolderID();
}

std::optional<QString> FolderState::issueContext() const {
    if (isMemesRoot())
        return std::nullopt;
    const QString directoryName = QFileInfo(directory).fileName();
    if (isCommunity)
        return MemeLibraryConstants::communityDirectoryName() + u'/' + directoryName;
    return directoryName;
}

} // namespace wobblefen
