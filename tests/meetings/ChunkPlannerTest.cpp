#include "meetings/ChunkPlanner.h"

#include "MeetingsPrinters.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace wobblefen;

using Windows = QList<ChunkWindow>;

TEST(ChunkPlannerTest, Advance) {
    struct Case {
        const char* label;
        double before; // advanced there first (< 0: fresh)
        double t;
        Windows delivered;
        std::optional<ChunkWindow> pending;
        qint64 nextIndex;
    };
    const Case cases[] = {
        {"just below the first end", -1, 1199.999, {}, std::nullopt, 0},
        {"first end reached: held back", -1, 1200, {}, ChunkWindow{0, 0, 1200}, 1},
        {"second end: the first goes, the second is held",
         1200,
         2370,
         {{0, 0, 1200}},
         ChunkWindow{1, 1170, 2370},
         2},
        {"between ends nothing changes", 2370, 3000, {}, ChunkWindow{1, 1170, 2370}, 2},
        {"a first jump to 5000",
         -1,
         5000,
         {{0, 0, 1200}, {1, 1170, 2370}, {2, 2340, 3540}},
         ChunkWindow{3, 3510, 4710},
         4},
        {"a jump with one held",
         1200,
         5000,
         {{0, 0, 1200}, {1, 1170, 2370}, {2, 2340, 3540}},
         ChunkWindow{3, 3510, 4710},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChunkPlanner planner;
        if (c.before >= 0)
            planner.advance(c.before);
        EXPECT_EQ(planner.advance(c.t), c.delivered);
        EXPECT_EQ(planner.pending(), c.pending);
        EXPECT_EQ(planner.nextIndex(), c.nextIndex);
        EXPECT_DOUBLE_EQ(planner.prunableBeforeSeconds(), c.pending ? c.pending->startSeconds : 0);
    }
}

TEST(ChunkPlannerTest, Finish) {
    struct Case {
        const char* label;
        double before;
        double total;
        Windows windows;
    };
    const Case cases[] = {
        {"nothing recorded", -1, 0, {}},
        {"short recording", -1, 10, {{0, 0, 10}}},
        {"a 30 s tail joins the first window", -1, 1200, {{0, 0, 1200}}},
        {"a 59.9 s tail joins and ends it at T", -1, 1229.9, {{0, 0, 1229.9}}},
        {"a 60 s tail is its own window", -1, 1230, {{0, 0, 1200}, {1, 1170, 1230}}},
        {"2400 fresh", -1, 2400, {{0, 0, 1200}, {1, 1170, 2370}, {2, 2340, 2400}}},
        {"2400 after 2370", 2370, 2400, {{1, 1170, 2370}, {2, 2340, 2400}}},
        {"an hour after 3540", 3540, 3600, {{2, 2340, 3540}, {3, 3510, 3600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ChunkPlanner planner;
        if (c.before >= 0)
            planner.advance(c.before);
        EXPECT_EQ(planner.finish(c.total), c.windows);
        EXPECT_FALSE(planner.pending());
    }
}

TEST(ChunkPlannerTest, EveryWindowOnceWhateverTheSteps) {
    // Small windows fed in uneven steps deliver each index exactly once, in order, ending at finish.
    ChunkPlanner planner(10, 3, 2);
    Windows all;
    double t = 0;
    for (const double step : {0.5, 7.0, 2.5, 13.0, 0.1, 40.0, 6.9, 0.0, 1.0})
        all << planner.advance(t += step);
    all << planner.finish(t);
    ASSERT_FALSE(all.isEmpty());
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index, i);
        EXPECT_DOUBLE_EQ(all[i].startSeconds, 7.0 * double(i));
    }
    EXPECT_DOUBLE_EQ(all.last().endSeconds, t);
}
