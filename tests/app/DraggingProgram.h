#pragma once

// Another program to drag text from (tests/support/DragSource.cpp), driven by the real pointer
// through xdotool. Each step waits for what the drag needs before the next (the drag started, the
// target under the pointer taking it), so a busy X server or target takes its time instead of
// seeing the button released before it caught up.
#include "X11AppLaunch.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <gtest/gtest.h>

namespace wobblefen::test {

class DraggingProgram {
public:
    // Starts it with the text in `textFile` and waits until its window is on the screen.
    ::testing::AssertionResult start(const QString& textFile) {
        m_process.start(QStringLiteral(WOBBLEFEN_DRAG_SOURCE), {textFile});
        if (!waitFor("shown", 20000))
            return ::testing::AssertionFailure() << "the drag source did not show";
        return ::testing::AssertionSuccess();
    }

    // Drags its text by the real pointer to `to` (a screen point) and drops it there; true when the
    // target took the drop. Waits, while this program's events go on, for the drag to start, then
    // glides to `to` as a hand does and waits for the target to say it takes the drop before the
    // button goes up (a pixel off `to` at times).
    ::testing::AssertionResult dragTo(QPoint to) {
        const QRect frame = frameOf(shownWindowOf(m_process, QStringLiteral("^Drag source$")));
        if (!frame.isValid())
            return ::testing::AssertionFailure() << "no drag source window";
        const QPoint from = frame.center();
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
        // Past the distance that starts a drag, inside its window.
        const QPoint started = from + QPoint(30, 0);
        xdotool({QStringLiteral("mousemove"), QString::number(started.x()), QString::number(started.y())});
        if (!waitFor("dragging", 20000)) {
            xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
            return ::testing::AssertionFailure() << "the drag did not start";
        }
        for (int i = 1; i <= 12; ++i) {
            const QPoint at = started + (to - started) * i / 12;
            xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            QTest::qWait(40);
        }
        // The dragging program sends the target no new position while it waits for the target's
        // answer to the last one, and sends none again when that answer comes: a move made while a
        // busy target had not yet answered for the window's edge is never told to it. A hand is never
        // quite still; the pointer moves a pixel until the target has said it takes the drop.
        QElapsedTimer waited;
        waited.start();
        bool accepted = false;
        for (int nudges = 1; !accepted && m_last != QLatin1String("cancelled") && waited.elapsed() < 20000;
             ++nudges) {
            accepted = waitFor("accepted", 500, true);
            if (!accepted) {
                const QPoint at = to + QPoint(nudges % 2, 0);
                xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            }
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        if (!accepted)
            return ::testing::AssertionFailure() << "the target did not take the drop";
        if (!waitFor("dropped", 20000))
            return ::testing::AssertionFailure() << "the drop did not happen: " << m_last.toStdString();
        return ::testing::AssertionSuccess();
    }

    ~DraggingProgram() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    static void xdotool(const QStringList& arguments) {
        run(QStringList{QStringLiteral("xdotool")} + arguments);
    }

    // Waits until the program says `line`; with `last`, until that is the last it said so far.
    bool waitFor(const char* line, int ms, bool last = false) {
        bool seen = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine()) {
                    m_last = QString::fromUtf8(m_process.readLine().trimmed());
                    seen = seen || m_last == QLatin1String(line);
                    // A drag that ended says no more.
                    if (m_last == QLatin1String("cancelled"))
                        return true;
                }
                return last ? m_last == QLatin1String(line) : seen;
            },
            ms);
        return ended && (last ? m_last == QLatin1String(line) : seen);
    }

    QProcess m_process;
    QString m_last;
};

} // namespace wobblefen::test
