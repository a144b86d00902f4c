#include "memes/MemeAnimation.h"
#include "memes/MemeMascotSlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace wobblefen;

namespace {

// Frames told apart by their width: frame n is n pixels wide.
MemeAnimation numbered(QList<double> durations) {
    QList<QImage> frames;
    for (qsizetype i = 0; i < durations.size(); ++i)
        frames << QImage(int(i) + 1, 1, QImage::Format_ARGB32_Premultiplied);
    return MemeAnimation(frames, durations);
}

} // namespace

TEST(MemeAnimationTest, FrameAtLoopsOverTheDurations) {
    const MemeAnimation animation = numbered({0.1, 0.2, 0.3});
    EXPECT_DOUBLE_EQ(animation.totalDuration(), 0.6);
    const struct {
        double t;
        int frame;
    } cases[] = {
        {0, 1},
        {0.05, 1},
        {0.1, 2},
        {0.29, 2},
        {0.31, 3},
        {0.59, 3},
        {0.65, 1},    // 0.65 modulo 0.6 is 0.05
        {-0.05, 1},   // a negative remainder lies before every running sum
        {1000.35, 2}, // 1000.35 modulo 0.6 is 0.15
        {std::numeric_limits<double>::quiet_NaN(), 3},
        {std::numeric_limits<double>::infinity(), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(animation.frame(c.t).width(), c.frame) << "t = " << c.t;
}

TEST(MemeAnimationTest, StillImagesAndZeroDurations) {
    const MemeAnimation still = numbered({0});
    EXPECT_DOUBLE_EQ(still.totalDuration(), 0.001);
    EXPECT_EQ(still.frame(12.5).width(), 1);

    // Durations that add up to nothing still loop without dividing by zero: the last frame wins.
    const MemeAnimation instant = numbered({0, 0});
    EXPECT_DOUBLE_EQ(instant.totalDuration(), 0.001);
    EXPECT_EQ(instant.frame(0.0005).width(), 2);
}

TEST(MemeAnimationTest, RefusesFramesWithoutDurations) {
    EXPECT_THROW(MemeAnimation({}, {}), std::invalid_argument);
    EXPECT_THROW(MemeAnimation({QImage(1, 1, QImage::Format_ARGB32)}, {0.1, 0.2}), std::invalid_argument);
}

TEST(MemeMascotSlotTest, TagsAndNames) {
    EXPECT_EQ(enumName(MemeMascotSlot::default_), QStringLiteral("default"));
    EXPECT_EQ(enumName(MemeMascotSlot::sleeping), QStringLiteral("sleeping"));
    EXPECT_EQ(enumFromName<MemeMascotSlot>(QStringLiteral("sleeping")), MemeMascotSlot::sleeping);
    EXPECT_FALSE(enumFromName<MemeMascotSlot>(QStringLiteral("Default")).has_value());
    EXPECT_EQ(displayName(MemeMascotSlot::default_), QStringLiteral("Default"));
    EXPECT_EQ(displayName(MemeMascotSlot::sleeping), QStringLiteral("Sleeping"));
    EXPECT_EQ(allEnumValues<MemeMascotSlot>(),
              (QList<MemeMascotSlot>{MemeMascotSlot::default_, MemeMascotSlot::sleeping}));
}
