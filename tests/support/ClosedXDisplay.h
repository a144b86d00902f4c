#pragma once

#include <QFile>
#include <QString>

namespace wobblefen::test {

// An X display name that nothing serves: no socket and no lock file. The numbers start far above
// those the X tests running beside take.
inline QString closedXDisplay() {
    for (int n = 990;; ++n) {
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
}

} // namespace wobblefen::test
