#include "meetings/FrameHash.h"
#include "meetings/FrameSampler.h"
#include "meetings/FrameSamplingPolicy.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <array>

using namespace wobblefen;

namespace {

// A 9 × 8 grey image whose rows are given by `pixel(x, y)`.
std::array<uchar, 72> luma(const std::function<int(int x, int y)>& pixel) {
    std::array<uchar, 72> bytes{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x)
            bytes[size_t(y * 9 + x)] = uchar(pixel(x, y));
    return bytes;
}

// A frame whose brightness runs left to right from `left` to `right`.
QImage gradient(int width, int height, int left, int right) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int x = 0; x < width; ++x) {
        const int v = left + (right - left) * x / std::max(width - 1, 1);
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb(v, v, v));
    }
    return image;
}

// A hash with the lowest `bits` bits set.
quint64 bits(int count) {
    return count >= 64 ? ~quint64(0) : (quint64(1) << count) - 1;
}

} // namespace

TEST(FrameHashTest, DifferenceHashOfGreyBytes) {
    const struct {
        const char* label;
        std::array<uchar, 72> bytes;
        quint64 hash;
    } cases[] = {
        {"all equal", luma([](int, int) { return 128; }), 0},
        {"rising along every row", luma([](int x, int y) { return x * 20 + y; }), 0},
        {"falling along every row", luma([](int x, int y) { return 250 - x * 20 - y; }), ~quint64(0)},
        {"only the first step of the first row falls",
         luma([](int x, int y) { return x == 0 && y == 0 ? 200 : 100; }), quint64(1) << 63},
        {"only the last step of the last row falls",
         luma([](int x, int y) { return x == 8 && y == 7 ? 0 : 100; }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FrameHash::dHash(c.bytes.data(), 9, 8), c.hash);
    }
    const uchar row[] = {5, 4, 3};
    EXPECT_EQ(FrameHash::dHash(row, 3, 0), 0u);
    EXPECT_EQ(FrameHash::dHash(row, 3, 1), 0b11u);
}

TEST(FrameHashTest, DifferenceHashOfImages) {
    EXPECT_EQ(FrameHash::dHash(gradient(1920, 1080, 255, 0)), ~quint64(0));
    EXPECT_EQ(FrameHash::dHash(gradient(1920, 1080, 0, 255)), quint64(0));
    EXPECT_EQ(FrameHash::dHash(gradient(5, 3, 200, 200)), quint64(0)); // smaller than 9 × 8: stretched
    QImage translucent(64, 64, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));
    EXPECT_TRUE(FrameHash::dHash(translucent).has_value());
    EXPECT_FALSE(FrameHash::dHash(QImage()).has_value());

    EXPECT_EQ(FrameHash::hamming(0, ~quint64(0)), 64);
    EXPECT_EQ(FrameHash::hamming(0b1011, 0), 3);
    EXPECT_EQ(FrameHash::hamming(42, 42), 0);
}

TEST(FrameSamplingPolicyTest, Decisions) {
    struct Step {
        double t;
        quint64 hash;
        bool kept;
        int threshold; // after the step
    };
    struct Case {
        const char* label;
        FrameSamplingPolicy policy;
        QList<Step> steps;
    };
    const FrameSamplingPolicy defaults;
    const Case cases[] = {
        {"the first frame is kept", defaults, {{0, 0, true, 10}}},
        {"frames at 0, 1, 2, 3: 3 is the only other candidate, refused for spacing",
         defaults,
         {{0, 0, true, 10},
          {1, bits(64), false, 10},
          {2, bits(64), false, 10},
          {3, bits(64), false, 10},
          {10, bits(64), true, 10}}},
        {"9 differing bits 10 s later are too few", defaults, {{0, 0, true, 10}, {10, bits(9), false, 10}}},
        {"10 differing bits 10 s later are enough", defaults, {{0, 0, true, 10}, {10, bits(10), true, 10}}},
        {"distance is measured from the last kept frame, not the last candidate",
         defaults,
         {{0, 0, true, 10}, {10, bits(5), false, 10}, {20, bits(10), true, 10}}},
        {"a refused candidate spaces the next one: only candidates raise the threshold",
         FrameSamplingPolicy(3, 10, 10, 1),
         {{0, 0, true, 10},
          {3, bits(64), false, 15},
          {4, bits(64), false, 15},
          {5, bits(64), false, 15},
          {6, bits(64), false, 23}}},
        {"an earlier time than the last candidate is too close",
         defaults,
         {{20, 0, true, 10}, {5, bits(64), false, 10}}},
        {"no budget keeps nothing", FrameSamplingPolicy(3, 10, 10, 0), {{0, 0, false, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameSamplingPolicy policy = c.policy;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.t);
            EXPECT_EQ(policy.shouldKeep(s.t, s.hash), s.kept);
            EXPECT_EQ(policy.currentThreshold(), s.threshold);
        }
    }
}

TEST(FrameSamplingPolicyTest, HourlyBudgetRaisesAndLowersTheThreshold) {
    FrameSamplingPolicy policy;
    // 40 frames ten seconds apart, each the opposite of the one before.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(policy.shouldKeep(10.0 * i, i % 2 ? ~quint64(0) : 0)) << i;
    const quint64 lastKept = ~quint64(0);

    // The budget is full: every candidate is refused, whatever its hash, and raises the threshold.
    const int raised[] = {15, 23, 34, 51, 64, 64, 64, 64, 64};
    double t = 400;
    for (const int threshold : raised) {
        EXPECT_FALSE(policy.shouldKeep(t, 0));
        EXPECT_EQ(policy.currentThreshold(), threshold);
        t += 3;
    }
    EXPECT_EQ(policy.raises(), 8);

    // As the hour passes, each kept frame leaving it lowers the threshold one step; candidates equal
    // to the last kept frame are refused on distance and keep nothing new.
    const int lowered[] = {64, 64, 64, 51, 34, 23, 15, 10, 10};
    t = 3600;
    for (const int threshold : lowered) {
        EXPECT_FALSE(policy.shouldKeep(t, lastKept)) << t;
        EXPECT_EQ(policy.currentThreshold(), threshold) << t;
        t += 10;
    }
    // Ten bits away is enough again.
    EXPECT_TRUE(policy.shouldKeep(t, lastKept ^ bits(10)));
}

TEST(FrameSamplingPolicyTest, AtTheHighestThresholdOnlyTheOppositeFramePasses) {
    FrameSamplingPolicy policy(3, 10, 10, 2);
    ASSERT_TRUE(policy.shouldKeep(0, 0));
    ASSERT_TRUE(policy.shouldKeep(10, ~quint64(0)));
    for (double t = 20; t < 38; t += 3) // six raises with the budget full
        policy.shouldKeep(t, 0);
    ASSERT_EQ(policy.raises(), 6);
    // At 3600 the frame of 0 s leaves the hour: five raises, threshold 64, room for one more.
    EXPECT_FALSE(policy.shouldKeep(3600, bits(63)));
    EXPECT_EQ(policy.currentThreshold(), 64);
    EXPECT_TRUE(policy.shouldKeep(3603, 0));
}

TEST(FrameSamplerTest, KeepsNewFramesAsSmallJpegs) {
    FrameSampler sampler;
    QList<std::pair<quint64, double>> hashes;
    sampler.setOnHash([&](quint64 hash, double seconds) { hashes << std::pair{hash, seconds}; });

    const QImage dark = gradient(1920, 1080, 255, 0);
    const QImage light = gradient(1920, 1080, 0, 255);
    const auto first = sampler.process(dark, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seconds, 0);
    const QImage jpeg = QImage::fromData(first->jpegData, "JPEG");
    EXPECT_EQ(jpeg.size(), QSize(768, 432));

    EXPECT_FALSE(sampler.process(light, 5));     // too soon after the kept one
    EXPECT_FALSE(sampler.process(QImage(), 12)); // cannot be hashed: skipped without a trace
    EXPECT_TRUE(sampler.process(light, 13));
    EXPECT_EQ(hashes, (QList<std::pair<quint64, double>>{{~quint64(0), 0}, {0, 5}, {0, 13}}));
}

TEST(FrameSamplerTest, AKeptFrameWhoseJpegFailsStillCounts) {
    int encodes = 0;
    FrameSampler sampler(FrameSamplingPolicy(), [&](const QImage&) -> std::optional<QByteArray> {
        if (encodes++ == 0)
            return std::nullopt;
        return QByteArray("jpeg");
    });
    const QImage dark = gradient(320, 200, 255, 0);
    const QImage light = gradient(320, 200, 0, 255);
    EXPECT_FALSE(sampler.process(dark, 0));
    EXPECT_FALSE(sampler.process(light, 5)); // the failed frame's spacing holds
    EXPECT_EQ(sampler.process(light, 10), (KeptFrame{10, "jpeg"}));
    EXPECT_EQ(encodes, 2);
}
