#include "core/Async.h"
#include "core/Error.h"

#include "support/RunTask.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::runTask;

namespace {

QCoro::Task<QList<int>> drain(EventStream<int> stream) {
    QList<int> seen;
    while (auto event = co_await stream.next())
        seen << *event;
    co_return seen;
}

QCoro::Task<void> produce(EventStream<int> stream, int count) {
    for (int i = 0; i < count; ++i) {
        QTimer timer;
        timer.start(1);
        co_await timer;
        stream.push(i);
    }
    stream.finish();
}

TEST(EventStream, DeliversInOrderThenEnds) {
    EventStream<int> stream;
    stream.push(-1); // before anyone listens
    auto producer = produce(stream, 5);
    EXPECT_EQ(runTask(drain(stream)), (QList<int>{-1, 0, 1, 2, 3, 4}));
    runTask(std::move(producer));
}

class Boom final : public Error {
public:
    QString description() const override { return QStringLiteral("boom"); }
};

TEST(EventStream, FailureReachesTheConsumerAfterQueuedEvents) {
    EventStream<int> stream;
    stream.push(1);
    stream.fail(std::make_exception_ptr(Boom()));
    EXPECT_EQ(*runTask(stream.next()), 1);
    EXPECT_THROW(runTask(stream.next()), Boom);
}

TEST(EventStream, CancelRunsProducerHandlersAndEndsWithoutError) {
    EventStream<int> stream;
    int aborted = 0;
    stream.cancelToken().onCancel([&] { ++aborted; });
    stream.push(1);
    stream.cancel();
    stream.fail(std::make_exception_ptr(Boom())); // a late failure after cancel is not an error
    EXPECT_EQ(aborted, 1);
    EXPECT_FALSE(runTask(stream.next()));
    stream.cancel();
    EXPECT_EQ(aborted, 1);
}

QThread* workOn(int) {
    return QThread::currentThread();
}
int failWith(QString message) {
    throw DecodeError(std::move(message));
}
void nothingToDo() {}

// Where the work ran, where the coroutine went on after it, and what came back.
QCoro::Task<std::pair<QThread*, QThread*>> awaitOnPool(QThreadPool* pool) {
    QThread* worker = co_await onPool(pool, &workOn, 1);
    co_return std::pair(worker, QThread::currentThread());
}
QCoro::Task<QString> failOnPool(QThreadPool* pool) {
    QString message = QStringLiteral("disk gone");
    try {
        co_await onPool(pool, &failWith, message);
    } catch (const Error& error) {
        co_return error.description();
    }
    co_return QString();
}
QCoro::Task<bool> nothingOnPool(QThreadPool* pool) {
    co_await onPool(pool, &nothingToDo);
    co_return true;
}

TEST(OnPool, RunsOnThePoolAndGoesOnOnTheApplicationThreadWithTheResultOrTheError) {
    QThreadPool pool;
    const auto [worker, after] = runTask(awaitOnPool(&pool));
    EXPECT_NE(worker, QThread::currentThread());
    EXPECT_EQ(after, QThread::currentThread());
    EXPECT_EQ(runTask(failOnPool(&pool)), QStringLiteral("disk gone"));
    EXPECT_TRUE(runTask(nothingOnPool(&pool)));
}

// Busy with Qt's process-wide state, as a calendar call that returns is, until the process is gone.
int busyUntilTheProcessEnds() {
    for (;;) {
        (void)QTimeZone::systemTimeZoneId();
        (void)QLocale::system().name();
    }
}
QCoro::Task<void> awaitEndlessWork() {
    co_await onOwnThread(&busyUntilTheProcessEnds);
}

// A test program (or the app) that ends while such work is under way: the work goes on while the
// process tears down the very state it uses, unless the process leaves without tearing down.
TEST(OnOwnThread, WorkStillUnderWayWhenTheProgramEndsDoesNotCrashIt) {
    if (qEnvironmentVariableIsSet("WOBBLEFEN_TEST_ENDLESS_WORK")) {
        QCoro::connect(awaitEndlessWork(), qApp, [] {});
        QThread::msleep(20);
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WOBBLEFEN_TEST_ENDLESS_WORK"), QStringLiteral("1"));
    for (int run = 0; run < 5; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=OnOwnThread.WorkStillUnderWayWhenTheProgramEndsDoesNotCrashIt")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(child.exitCode(), 0) << "run " << run;
        EXPECT_TRUE(child.readAllStandardOutput().contains("[  PASSED  ] 1 test")) << "run " << run;
    }
}

TEST(CancelToken, LateHandlerRunsAtOnce) {
    CancelToken token;
    token.cancel();
    bool ran = false;
    token.onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(token.isCancelled());
}

} // namespace
