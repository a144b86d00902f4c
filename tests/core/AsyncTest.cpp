#include "core/Async.h"
#include "core/Error.h"

#include "support/RunTask.h"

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

TEST(CancelToken, LateHandlerRunsAtOnce) {
    CancelToken token;
    token.cancel();
    bool ran = false;
    token.onCancel([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(token.isCancelled());
}

} // namespace
