#pragma once

#include <QString>

namespace wobblefen {

// Every diagnostic of the app is one line "rurez: <phrase>" (plus ": <error>"), no levels.
// It goes through Qt's message handler so tests can capture it.
void rurezLog(const QString& phrase);
void rurezLog(const QString& phrase, const QString& error);

} // namespace wobblefen
