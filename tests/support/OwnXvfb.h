#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace wobblefen::test {

// Starts an Xvfb of its own in `server` on a screen of `size` ("640x480x24"). Xvfb picks a free
// display itself (-displayfd) and names it once it listens, so servers started beside it never get
// a display another holds. The display's name (":3"), or empty when none could be started.
inline QString startOwnXvfb(QProcess& server, const QString& size) {
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), size});
    if (!server.waitForStarted(5000))
        return {};
    QByteArray number;
    const bool named = QTest::qWaitFor(
        [&] {
            number += server.readAllStandardOutput();
            return number.contains('\n') || server.state() != QProcess::Running;
        },
        15000);
    bool parsed = false;
    number.trimmed().toInt(&parsed);
    if (!named || !parsed || server.state() != QProcess::Running)
        return {};
    return QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

} // namespace wobblefen::test
