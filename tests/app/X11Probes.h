#pragma once

#include <QString>

namespace wobblefen::test {

// How long the program that made `window` (an X window id) takes to answer the window manager's
// ping, in ms: all that keeps its events waiting, as the window manager sees it; -1 when it has
// not answered after `timeoutMs`.
qint64 pingAnsweredAfter(const QString& window, int timeoutMs);
// The longest wait for an answer to pings sent one after another for `ms`.
qint64 longestPingFor(const QString& window, int ms);

// The program the chat tests start: this build's, or another build's named by WOBBLEFEN_PROGRAM, to
// set figures side by side.
inline QString programUnderTest() {
    return qEnvironmentVariable("WOBBLEFEN_PROGRAM", QStringLiteral(WOBBLEFEN_BINARY));
}

} // namespace wobblefen::test
