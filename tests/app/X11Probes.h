#pragma once

#include <QString>

namespace wobblefen::test {

// The program the chat tests start: this build's, or another build's named by WOBBLEFEN_PROGRAM, to
// set figures side by side.
inline QString programUnderTest() {
    return qEnvironmentVariable("WOBBLEFEN_PROGRAM", QStringLiteral(WOBBLEFEN_BINARY));
}

} // namespace wobblefen::test
