#include "core/Async.h"
#include "core/Error.h"

#include "support/RunTask.h"

#include <QThread>
#include <QThreadPool>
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

TEST(CancelToken, LateHandlerRunsAtOnce) {
    CancelToken token;
    token.cancel();
    bool ran = false;
    token.onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(token.isCancelled());
}

} // namespace
