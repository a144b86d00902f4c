#include "core/Scheduler.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(QtSchedulerTest, RunsOnceAfterTheDelayAndNotWhenCancelled) {
    QtScheduler scheduler;
    int fired = 0;
    int cancelledFired = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 firedAfter = -1;
    auto call = scheduler.callAfter(30, [&] {
        ++fired;
        firedAfter = elapsed.elapsed();
    });
    auto cancelled = scheduler.callAfter(10, [&] { ++cancelledFired; });
    cancelled.reset();
    spin(120);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(firedAfter, 29);
    EXPECT_EQ(cancelledFired, 0);
}

TEST(QtSchedulerTest, CallMayReplaceItsOwnHandle) {
    QtScheduler scheduler;
    std::unique_ptr<ScheduledCall> handle;
    int rounds = 0;
    std::function<void()> again = [&] {
        if (++rounds < 3)
            handle = scheduler.callAfter(1, again); // drops the handle of the running call
    };
    handle = scheduler.callAfter(1, again);
    spin(100);
    EXPECT_EQ(rounds, 3);
}

TEST(QtSchedulerTest, OverlongDelayIsClampedNotWrapped) {
    QtScheduler scheduler;
    int fired = 0;
    // A delay past the timer's range must not wrap into a short or negative one.
    auto call = scheduler.callAfter(Scheduler::kMaxDelayMs + 1000, [&] { ++fired; });
    spin(30);
    EXPECT_EQ(fired, 0);
}
