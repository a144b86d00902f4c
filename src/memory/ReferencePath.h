#pragma once

#include <QString>

namespace wobblefen::ReferencePath {

// Section paths are dotted texts compared exactly. An item path lies at or under `path` when it
// equals it or continues it after a full stop: "academics" covers "academics.deadlines", not
// "academicsX".
bool isAtOrUnder(const QString& itemPath, const QString& path);

// Ascending order of Unicode code points (so upper case before lower case), not of UTF-16 units.
bool less(const QString& a, const QString& b);

} // namespace wobblefen::ReferencePath
