#pragma once

// A drag within this program by the real pointer through xdotool, under a real X server.
#include <QApplication>
#include <QDrag>
#include <QEvent>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace wobblefen::test {

// Drags what `source`, a widget of this program, drags (its selection, its file) from `from` to `to`
// (screen points) by the real pointer, in steps as a hand does, and drops it on `target`; true once
// the drag is over.
// Each step waits for the state the drag needs before the next, however busy the machine: the
// button down, the drag under way (Qt runs its own event loop then, in which the steps go on from a
// timer), the pointer at each point, and the target under the pointer told of the drag, before the
// button goes up.
inline bool dragByThePointer(QWidget* source, QPoint from, QWidget* target, QPoint to) {
    struct DragMoves : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            seen += event->type() == QEvent::DragMove;
            return false;
        }
    } moves;
    target->installEventFilter(&moves);
    QProcess xdotool;
    const auto pointer = [&](QPoint at, const QStringList& then = {}) {
        xdotool.start(
            QStringLiteral("xdotool"),
            QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())} +
                then);
    };
    // Qt keeps the drags of earlier drops as children of the source.
    const QList<QDrag*> earlier = source->findChildren<QDrag*>();
    const auto drag = [&]() -> QDrag* {
        for (QDrag* made : source->findChildren<QDrag*>())
            if (!earlier.contains(made))
                return made;
        return nullptr;
    };
    const QPoint started = from + QPoint(4 * QApplication::startDragDistance(), 0);
    constexpr int kSteps = 12;
    enum class Step { press, start, glide, over, release, released } step = Step::press;
    int glided = 0;
    int nudges = 0;
    QPointer<QDrag> under;
    QTimer tick;
    tick.setInterval(40);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (xdotool.state() != QProcess::NotRunning)
            return;
        switch (step) {
        case Step::press:
            pointer(from, {QStringLiteral("mousedown"), QStringLiteral("1")});
            step = Step::start;
            break;
        case Step::start:
            // Past the distance that starts a drag, again a little further until it has started.
            under = drag();
            if (under) {
                step = Step::glide;
                break;
            }
            pointer(started + QPoint(0, nudges++ % 2));
            break;
        case Step::glide:
            pointer(started + (to - started) * ++glided / kSteps);
            if (glided == kSteps)
                step = Step::over;
            break;
        case Step::over:
            // The target has been told of the drag at the pointer; otherwise the pointer moves a
            // pixel, which tells it again.
            if (moves.seen > 0 && under && under->target() &&
                (under->target() == target ||
                 target->isAncestorOf(qobject_cast<QWidget*>(under->target())))) {
                xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
                step = Step::release;
            } else {
                pointer(to + QPoint(nudges++ % 2, 0));
            }
            break;
        case Step::release:
            step = Step::released;
            tick.stop();
            break;
        case Step::released:
            break;
        }
    });
    tick.start();
    // Runs outside the drag's own event loop only before the drag starts and after it ended.
    const bool over = QTest::qWaitFor([&] { return step == Step::released; }, 60000);
    tick.stop();
    target->removeEventFilter(&moves);
    xdotool.waitForFinished(5000);
    if (!over)
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    return over;
}

} // namespace wobblefen::test
