#pragma once

#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "ui/pet/RurezView.h"

#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace wobblefen::test {

// Whether the timer's next firing is due on a whole second of the monotonic clock (Qt's timer
// clock), at most a second from now: the pace of the pet out of sight.
inline bool dueOnAWholeSecond(const QTimer& timer) {
    using namespace std::chrono;
    const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const qint64 due = (now + timer.remainingTime()) % 1000;
    return timer.isActive() && timer.interval() <= 1000 && (due <= 3 || due >= 997);
}

// A mascot view on a fake clock: tests move the clock and call tick() themselves.
class PetFixture : public ::testing::Test {
protected:
    static constexpr double kStart = 1000;

    FakeMonotonicClock clock{kStart};
    FakeRandomSource random;
    std::unique_ptr<RurezView> view = makeView(180, 190);

    std::unique_ptr<RurezView> makeView(int width, int height) {
        auto made = std::make_unique<RurezView>(QRect(0, 0, width, height), clock, random);
        made->setSprite(MascotSprite::mouse());
        return made;
    }

    // Ticks every `frame` seconds for `seconds`.
    void run(RurezView& target, double seconds, double frame = 1.0 / 60) {
        const int frames = int(seconds / frame + 0.5);
        for (int i = 0; i < frames; ++i) {
            clock.advance(frame);
            target.tick();
        }
    }
    void run(double seconds, double frame = 1.0 / 60) { run(*view, seconds, frame); }

    void tickAt(double sinceStart) {
        clock.set(kStart + sinceStart);
        view->tick();
    }

    const QTimer& frameTimer() const { return *view->findChild<QTimer*>(QStringLiteral("rurezFrameTimer")); }
    int timerInterval() const { return frameTimer().interval(); }
};

inline QRgb opaque(quint32 rgb) {
    return 0xFF000000u | rgb;
}

} // namespace wobblefen::test
