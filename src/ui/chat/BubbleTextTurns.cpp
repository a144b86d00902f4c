// The turns the bubbles with text still to lay out take between events.
#include "ui/chat/BubbleText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace wobblefen {

void BubbleText::LayoutTurns::request(BubbleText* text) {
    if (!waiting().contains(text))
        waiting() << text;
    if (!timer().isActive())
        timer().start();
}

QList<QPointer<BubbleText>>& BubbleText::LayoutTurns::waiting() {
    static QList<QPointer<BubbleText>> bubbles;
    return bubbles;
}

QTimer& BubbleText::LayoutTurns::timer() {
    // The application owns it: it goes before the widgets' library does.
    static QTimer* const timer = [] {
        auto* made = new QTimer(QCoreApplication::instance());
        made->setSingleShot(true);
        made->setInterval(0);
        QObject::connect(made, &QTimer::timeout, made, &LayoutTurns::pass);
        return made;
    }();
    return *timer;
}

void BubbleText::LayoutTurns::pass() {
    QElapsedTimer clock;
    clock.start();
    // Those waiting now take a turn each while the pass lasts (the first always); a text with
    // more to do asks again and waits behind those that had none.
    const QList<QPointer<BubbleText>> turns = std::exchange(waiting(), {});
    qsizetype next = 0;
    for (; next < turns.size(); ++next) {
        if (next > 0 && clock.elapsed() >= kPassMs)
            break;
        BubbleText* text = turns[next];
        // Shown again, it asks for its turns again.
        if (text && !text->isPaused())
            text->takeTurn(std::max<qint64>(1, kPassMs - clock.elapsed()));
    }
    QList<QPointer<BubbleText>> later = turns.mid(next);
    for (const QPointer<BubbleText>& text : std::as_const(waiting())) {
        if (!later.contains(text))
            later << text;
    }
    later.removeAll(nullptr);
    waiting() = later;
    if (!waiting().isEmpty())
        timer().start();
}

} // namespace wobblefen
