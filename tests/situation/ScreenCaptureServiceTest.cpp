#include "situation/ScreenCaptureService.h"

#include "platform/ScreenCaptureError.h"
#include "situation/ActivityTracker.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/FakeScreenGrabber.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

const FrontmostVov kFirefox{QStringLiteral("Firefox"), QStringLiteral("firefox")};

GrabWindow window(QSize size, std::optional<QString> title = QStringLiteral("Docs"), bool ours = false) {
    return GrabWindow{42, std::move(title), QRect(QPoint(100, 50), size), ours};
}

struct Outcome {
    std::optional<CapturedScreenshot> shot;
    std::optional<ScreenCaptureError> error;
    QSize imageSize;
};

Outcome capture(const std::shared_ptr<test::FakeScreenGrabber>& grabber, QSet<QString> excluded = {}) {
    ScreenCaptureService service(grabber);
    Outcome outcome;
    try {
        outcome.shot = test::runTask(service.captureForCurrentContext(std::move(excluded)));
        outcome.imageSize = QImage::fromData(outcome.shot->jpegData, "JPEG").size();
    } catch (const ScreenCaptureError& e) {
        outcome.error = e;
    }
    return outcome;
}

} // namespace

TEST(ScreenCaptureService, TargetsSizesAndLabels) {
    const struct {
        const char* name;
        GrabFrontmost front;
        std::optional<QSize> display;
        QStringList calls;
        QSize size;
        QString description;
    } cases[] = {
        {"the frontmost window, at its pixel size",
         {kFirefox, window({1000, 700})},
         QSize(1920, 1080),
         {"granted", "frontmost", "grabWindow"},
         {1000, 700},
         R"(Captured window "Docs" of Firefox)"},
        {"a large window is scaled down to 1568",
         {kFirefox, window({3000, 2000})},
         QSize(1920, 1080),
         {"granted", "frontmost", "grabWindow"},
         {1568, 1045},
         R"(Captured window "Docs" of Firefox)"},
        {"an untitled window is labelled with its application twice",
         {kFirefox, window({640, 480}, std::nullopt)},
         QSize(1920, 1080),
         {"granted", "frontmost", "grabWindow"},
         {640, 480},
         R"(Captured window "Firefox" of Firefox)"},
        {"an empty title counts as none",
         {kFirefox, window({640, 480}, QString())},
         QSize(1920, 1080),
         {"granted", "frontmost", "grabWindow"},
         {640, 480},
         R"(Captured window "Firefox" of Firefox)"},
        {"our own window in front: the main display",
         {kFirefox, window({400, 600}, QStringLiteral("Chat"), true)},
         QSize(1512, 982),
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay", "grabMainDisplay"},
         {1512, 982},
         "Captured the main display"},
        {"no window that can be captured: the main display",
         {kFirefox, std::nullopt},
         QSize(4000, 3000),
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay", "grabMainDisplay"},
         {1568, 1176},
         "Captured the main display"},
        {"no application: the main display even with a window",
         {std::nullopt, window({640, 480})},
         QSize(1920, 1080),
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay", "grabMainDisplay"},
         {1568, 882},
         "Captured the main display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto grabber = std::make_shared<test::FakeScreenGrabber>();
        grabber->front = c.front;
        grabber->displaySize = c.display;
        const Outcome outcome = capture(grabber, {QStringLiteral("org.gnome.Nautilus")});
        ASSERT_TRUE(outcome.shot);
        EXPECT_EQ(outcome.shot->description, c.description);
        EXPECT_EQ(outcome.imageSize, c.size);
        EXPECT_EQ(grabber->calls(), c.calls);
    }
}

TEST(ScreenCaptureService, RefusalsAndFailures) {
    const auto excludedError = [] { return ScreenCaptureError::excludedVov(QStringLiteral("Firefox")); };
    const struct {
        const char* name;
        bool granted;
        GrabFrontmost front;
        std::optional<QSize> display;
        std::exception_ptr grabError;
        std::optional<QImage> image;
        ScreenCaptureError::Kind kind;
        QStringList calls;
    } cases[] = {
        {"no permission comes before the exclusion",
         false,
         {kFirefox, window({640, 480})},
         QSize(800, 600),
         {},
         {},
         ScreenCaptureError::Kind::permissionDenied,
         {"granted"}},
        {"an excluded application in front: nothing is grabbed",
         true,
         {kFirefox, window({640, 480})},
         QSize(800, 600),
         {},
         {},
         ScreenCaptureError::Kind::excludedVov,
         {"granted", "frontmost"}},
        {"no window and no display",
         true,
         {std::nullopt, std::nullopt},
         std::nullopt,
         {},
         {},
         ScreenCaptureError::Kind::noCaptureTarget,
         {"granted", "frontmost", "mainDisplaySize"}},
        {"a grab failure is passed on",
         true,
         {std::nullopt, std::nullopt},
         QSize(800, 600),
         std::make_exception_ptr(ScreenCaptureError::noCaptureTarget()),
         {},
         ScreenCaptureError::Kind::noCaptureTarget,
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay", "grabMainDisplay"}},
        {"an image that cannot be encoded",
         true,
         {std::nullopt, std::nullopt},
         QSize(800, 600),
         {},
         QImage(),
         ScreenCaptureError::Kind::encodingFailed,
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay", "grabMainDisplay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto grabber = std::make_shared<test::FakeScreenGrabber>();
        grabber->granted = c.granted;
        grabber->front = c.front;
        grabber->displaySize = c.display;
        grabber->grabError = c.grabError;
        grabber->image = c.image;
        const Outcome outcome = capture(grabber, {QStringLiteral("firefox")});
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), c.kind);
        if (c.kind == ScreenCaptureError::Kind::excludedVov) {
            EXPECT_EQ(outcome.error->description(), excludedError().description());
        }
        EXPECT_EQ(grabber->calls(), c.calls);
    }

    // Without an application the exclusion names "the frontmost app" — and never applies.
    auto grabber = std::make_shared<test::FakeScreenGrabber>();
    EXPECT_TRUE(capture(grabber, {QString()}).shot);

    // With nothing excluded the display's windows are not even listed.
    auto unlisted = std::make_shared<test::FakeScreenGrabber>();
    unlisted->onDisplay = {kFirefox};
    EXPECT_TRUE(capture(unlisted).shot);
    EXPECT_EQ(unlisted->calls(), (QStringList{"granted", "frontmost", "mainDisplaySize", "grabMainDisplay"}));
}

// The user's excluded applications stay out of the picture when our own panel is in front (the hot
// key opens it before the capture; its own action and the model's tool run with it focused) and
// when one shows on the display a capture would take in.
TEST(ScreenCaptureService, ExcludedApplicationsBehindOurWindowOrOnTheDisplay) {
    const FrontmostVov keePass{QStringLiteral("KeePassXC"), QStringLiteral("org.keepassxc.KeePassXC")};
    const FrontmostVov us{QStringLiteral("Wobblefen"), QStringLiteral("wobblefen")};
    const GrabFrontmost ourPanel{us, window({400, 600}, QStringLiteral("Chat"), true)};
    const QString frontmostRefusal =
        QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app).");
    const QString onScreenRefusal =
        QStringLiteral("Screenshots are disabled while KeePassXC is on screen (excluded app).");
    const QStringList displayCalls{"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay",
                                   "grabMainDisplay"};
    struct Poll {
        FrontmostVov vov;
        bool ours;
    };
    const struct {
        const char* name;
        QList<Poll> polls;
        GrabFrontmost front;
        QList<FrontmostVov> onDisplay;
        QString outcome; // the description of the shot or of the refusal
        QStringList calls;
    } cases[] = {
        {"an excluded application, then our panel: refused, nothing listed or grabbed",
         {{keePass, false}, {us, true}},
         ourPanel,
         {},
         frontmostRefusal,
         {"granted", "frontmost"}},
        {"another application, then our panel: the display as before",
         {{keePass, false}, {kFirefox, false}, {us, true}},
         ourPanel,
         {kFirefox},
         "Captured the main display",
         displayCalls},
        {"nothing but ours seen yet: the display",
         {{us, true}},
         ourPanel,
         {kFirefox},
         "Captured the main display",
         displayCalls},
        {"an excluded window on the display behind our panel",
         {{kFirefox, false}, {us, true}},
         ourPanel,
         {kFirefox, keePass},
         onScreenRefusal,
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay"}},
        {"an excluded window on the display, no window in front to capture",
         {{kFirefox, false}},
         {kFirefox, std::nullopt},
         {kFirefox, keePass},
         onScreenRefusal,
         {"granted", "frontmost", "mainDisplaySize", "applicationsOnMainDisplay"}},
        {"a window in front is captured alone, whatever else shows",
         {{kFirefox, false}},
         {kFirefox, window({640, 480})},
         {kFirefox, keePass},
         R"(Captured window "Docs" of Firefox)",
         {"granted", "frontmost", "grabWindow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<test::FakeFrontmostVovProvider>();
        ActivityTracker tracker(provider, std::nullopt, 500, 14, 120);
        QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        for (const Poll& poll : c.polls) {
            provider->set(poll.vov, 0, poll.ours);
            tracker.poll(at);
            at = at.addSecs(20);
        }
        auto grabber = std::make_shared<test::FakeScreenGrabber>();
        grabber->front = c.front;
        grabber->onDisplay = c.onDisplay;
        ScreenCaptureService service(grabber, [&tracker] { return tracker.lastForeignVov(); });
        QString outcome;
        try {
            outcome = test::runTask(service.captureForCurrentContext({keePass.bundleIdentifier})).description;
        } catch (const ScreenCaptureError& e) {
            EXPECT_EQ(e.kind(), ScreenCaptureError::Kind::excludedVov);
            outcome = e.description();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(grabber->calls(), c.calls);
    }
}

TEST(ScreenCaptureService, CaptureSizesAndJpegData) {
    const struct {
        QSize pixels;
        QSize expected;
    } sizes[] = {
        {{1000, 700}, {1000, 700}},   {{1512, 982}, {1512, 982}}, {{4000, 3000}, {1568, 1176}},
        {{1568, 1568}, {1568, 1568}}, {{5000, 1}, {1568, 2}},     {{1, 1}, {2, 2}},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(ScreenCaptureService::captureSize(s.pixels), s.expected)
            << s.pixels.width() << "x" << s.pixels.height();

    const struct {
        QSize source;
        double maxDimension;
        QSize expected;
    } jpegs[] = {
        {{4000, 3000}, 1568, {1568, 1176}},
        {{800, 600}, 1568, {800, 600}},
        {{1920, 1080}, 768, {768, 432}},
    };
    for (const auto& j : jpegs) {
        QImage image(j.source, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const auto bytes =
            ScreenCaptureService::jpegData(image, j.maxDimension, ScreenCaptureService::kJpegQuality);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(QImage::fromData(*bytes, "JPEG").size(), j.expected);
    }
    EXPECT_FALSE(ScreenCaptureService::jpegData(QImage(), 1568, 0.7));
}
