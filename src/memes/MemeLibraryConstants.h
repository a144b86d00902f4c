#pragma once

#include <QString>

namespace wobblefen::MemeLibraryConstants {

// Id and name of the root folder, the memes folder itself.
inline QString defaultFolderID() {
    return QStringLiteral("my-memes");
}
inline QString defaultFolderName() {
    return QStringLiteral("My Memes");
}
// Every community pack's id begins with this.
inline QString communityIDPrefix() {
    return QStringLiteral("community/");
}
// The folder that holds the community packs; matched without regard to letter case.
inline QString communityDirectoryName() {
    return QStringLiteral("Community");
}
inline QString manifestFileName() {
    return QStringLiteral("memes.json");
}
inline QString folderSettingsFileName() {
    return QStringLiteral("folders.json");
}
inline QString readmeFileName() {
    return QStringLiteral("README.txt");
}

} // namespace wobblefen::MemeLibraryConstants
