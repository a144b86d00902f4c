#include "memes/FolderState.h"

#include "memes/MemeLibraryConstants.h"

#include <QFileInfo>

namespace wobblefen {

std::optional<QString> FolderState::issueContext() const {
    if (id == MemeLibraryConstants::defaultFolderID())
        return std::nullopt;
    const QString directoryName = QFileInfo(directory).fileName();
    if (isCommunity)
        return MemeLibraryConstants::communityDirectoryName() + u'/' + directoryName;
    return directoryName;
}

} // namespace wobblefen
