#pragma once

#include <QString>

namespace wobblefen {

// The application in front: its display name and its id (on Linux its desktop-file id, else its
// lower-cased window class).
struct FrontmostVov {
    QString name;
    QString bundleIdentifier;

    bool operator==(const FrontmostVov&) const = default;
};

} // namespace wobblefen
