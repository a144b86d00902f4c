// The docked mascot's host: adopting the mascot once, its screen rectangle in the model, the pet
// on release, and the squash-and-lift tweens.
#include "ui/chat/RurezDockHostView.h"
#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "support/FakeScheduler.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/pet/RurezView.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace wobblefen::test {
namespace {

class RurezDockHostViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->setGeometry(100, 200, 480, 600);
        host = new RurezDockHostView(clock, window.get());
        host->move(10, 472);
        mascot = std::make_unique<RurezView>(QRect(0, 0, 180, 190), clock, random);
    }
    void TearDown() override {
        // The mascot is the test's: take it back before the host goes.
        if (mascot && mascot->parentWidget())
            mascot->setParent(nullptr);
    }
    // Steps the running tween at `p` of its length.
    void stepAt(double start, double duration, double p) {
        clock.set(start + duration * p);
        host->stepTween();
    }

    FakeMonotonicClock clock{1000};
    FakeRandomSource random;
    std::unique_ptr<QWidget> window;
    RurezDockHostView* host = nullptr;
    std::unique_ptr<RurezView> mascot;
};

TEST_F(RurezDockHostViewTest, AttachingTwiceChangesNothingTheSecondTime) {
    host->attachRurez(mascot.get());
    EXPECT_EQ(mascot->parentWidget(), host);
    EXPECT_EQ(mascot->geometry(), host->rect());
    EXPECT_NEAR(mascot->dockScale(), 0.75, 1e-9);
    EXPECT_EQ(mascot->memeStage(), QRectF(0, 4, 136, 128));

    mascot->setDockScale(0.9);
    mascot->setMemeStage(std::nullopt);
    host->attachRurez(mascot.get());
    EXPECT_NEAR(mascot->dockScale(), 0.9, 1e-9);
    EXPECT_FALSE(mascot->memeStage());
}

TEST_F(RurezDockHostViewTest, TheModelKeepsTheLastRealRectangleAndTheNewestHost) {
    ChatOverlayModel model(std::make_shared<FakeScheduler>());
    host->registerIn(model);
    EXPECT_EQ(model.hostView, host);
    window->show();
    // Where the host lies inside the window's client area on the screen.
    auto expected = [this] {
        return QRectF(window->geometry().topLeft() + QPoint(10, 472), QSizeF(136, 132));
    };
    ASSERT_TRUE(model.dockScreenRect);
    EXPECT_EQ(*model.dockScreenRect, expected());
    window->move(300, 200);
    QCoreApplication::processEvents();
    const QRectF moved = expected();
    EXPECT_EQ(moved.x(), window->geometry().x() + 10);
    EXPECT_EQ(*model.dockScreenRect, moved);

    // Narrow reports (not laid out yet, or the empty rectangle of a detach) never overwrite it.
    host->onScreenRectChange(QRect(0, 0, 1, 132));
    EXPECT_EQ(*model.dockScreenRect, moved);

    // A newer host registered meanwhile stays registered when the old one leaves.
    auto* newer = new RurezDockHostView(clock, window.get());
    newer->registerIn(model);
    host->setParent(nullptr);
    EXPECT_EQ(model.hostView, newer);
    EXPECT_EQ(*model.dockScreenRect, moved);
    delete host;
    EXPECT_EQ(model.hostView, newer);
    newer->setParent(nullptr);
    EXPECT_FALSE(model.hostView);
    delete newer;
}

TEST_F(RurezDockHostViewTest, EveryReleasePets) {
    int pets = 0;
    host->onPet = [&pets] { ++pets; };
    host->attachRurez(mascot.get());
    window->show();
    // Clicks land on the mascot inside and reach the host.
    QTest::mouseClick(mascot.get(), Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseClick(mascot.get(), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(pets, 2);
}

TEST_F(RurezDockHostViewTest, TweensReachTheirKeysAndANewOneCutsTheOld) {
    host->attachRurez(mascot.get());
    const double start = clock.now();
    host->playLandingBounce();
    EXPECT_TRUE(host->isTweening());
    // At a key time exactly, that key's values.
    stepAt(start, 0.45, 0.18);
    EXPECT_NEAR(mascot->dockSquashY(), 0.9, 1e-9);
    EXPECT_NEAR(mascot->dockLift(), 0, 1e-9);
    stepAt(start, 0.45, 0.45);
    EXPECT_NEAR(mascot->dockSquashY(), 1.05, 1e-9);
    EXPECT_NEAR(mascot->dockLift(), 6, 1e-9);
    // Halfway between keys, smoothstep gives the midpoint.
    stepAt(start, 0.45, (0.45 + 0.72) / 2);
    EXPECT_NEAR(mascot->dockSquashY(), 1.01, 1e-9);
    EXPECT_NEAR(mascot->dockLift(), 3, 1e-9);

    // The hop replaces the bounce at once, from its first key.
    const double hopStart = clock.now();
    host->playHop();
    stepAt(hopStart, 0.32, 0);
    EXPECT_NEAR(mascot->dockSquashY(), 1, 1e-9);
    EXPECT_NEAR(mascot->dockLift(), 0, 1e-9);
    stepAt(hopStart, 0.32, 0.3);
    EXPECT_NEAR(mascot->dockLift(), 10, 1e-9);
    stepAt(hopStart, 0.32, 1);
    EXPECT_FALSE(host->isTweening());
    EXPECT_NEAR(mascot->dockSquashY(), 1, 1e-9);
    EXPECT_NEAR(mascot->dockLift(), 0, 1e-9);
}

TEST_F(RurezDockHostViewTest, AMascotTakenAwayMidTweenIsLeftAlone) {
    host->attachRurez(mascot.get());
    const double start = clock.now();
    host->playHop();
    stepAt(start, 0.32, 0.3);
    mascot->setParent(nullptr);
    stepAt(start, 0.32, 0.5);
    EXPECT_FALSE(host->isTweening());
    EXPECT_NEAR(mascot->dockLift(), 10, 1e-9);
}

TEST_F(RurezDockHostViewTest, AHostTornDownLetsTheMascotGo) {
    host->attachRurez(mascot.get());
    delete host;
    EXPECT_EQ(mascot->parentWidget(), nullptr);
}

} // namespace
} // namespace wobblefen::test
