#pragma once

// Shared by the parts of MemeLibrary and by MemeScanner, which the library calls: the worker
// threads that do the library's disk work and the helpers they all use. Needs nothing of the
// library, so that its parts and the scanner include it without closing a circle.

#include "core/Async.h"

#include <QPointer>
#include <QString>
#include <QThreadPool>

namespace wobblefen {

namespace MemeLibraryWorkers {

// The library's disk work and decoding, one core short of the machine, so that a reload never
// leaves the GUI thread waiting for a core (the mascot keeps moving meanwhile).
QThreadPool* pool();

} // namespace MemeLibraryWorkers

namespace MemeLibraryHelpers {

// One line of the library's log: "meme library: " and the phrase.
void logLine(const QString& phrase);
// Whether anything stands at the path, a dangling symbolic link included.
bool existsAt(const QString& path);

} // namespace MemeLibraryHelpers

} // namespace wobblefen
