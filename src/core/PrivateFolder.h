#pragma once

#include <QString>

namespace wobblefen {

// Creates a folder and every missing parent, each with owner-only access whatever the umask;
// folders that already exist keep their mode. Throws FileError.
void ensurePrivateFolder(const QString& directory);

} // namespace wobblefen
