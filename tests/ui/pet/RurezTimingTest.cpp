#include "PetFixture.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Kind = RurezState::Kind;

void expectPoseNear(const RurezPose& actual, const RurezPose& expected, const char* where) {
    EXPECT_NEAR(actual.tilt, expected.tilt, 1e-9) << where;
    EXPECT_NEAR(actual.sx, expected.sx, 1e-9) << where;
    EXPECT_NEAR(actual.sy, expected.sy, 1e-9) << where;
    EXPECT_NEAR(actual.xOff, expected.xOff, 1e-9) << where;
    EXPECT_NEAR(actual.yOff, expected.yOff, 1e-9) << where;
}

RurezPose mix(const RurezPose& from, const RurezPose& to, double w) {
    return {from.tilt + (to.tilt - from.tilt) * w, from.sx + (to.sx - from.sx) * w,
            from.sy + (to.sy - from.sy) * w, from.xOff + (to.xOff - from.xOff) * w,
            from.yOff + (to.yOff - from.yOff) * w};
}

MemeAnimation stillMeme() {
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    return MemeAnimation({image}, {0.1});
}

MemeAnimation twoFrameMeme() {
    QImage a(40, 30, QImage::Format_ARGB32_Premultiplied);
    a.fill(Qt::blue);
    QImage b(40, 30, QImage::Format_ARGB32_Premultiplied);
    b.fill(Qt::red);
    return MemeAnimation({a, b}, {0.1, 0.1});
}

class RurezTimingTest : public PetFixture {};

} // namespace

TEST_F(RurezTimingTest, StatePosesAtKnownMoments) {
    const double t = clock.now();
    // At the start the idle pose is neutral; the constants of `surprised` never move.
    expectPoseNear(view->statePose(RurezState::idle(), t, 0), RurezPose{}, "idle at T 0");
    expectPoseNear(view->statePose(RurezState::surprised(), t + 7, 7), RurezPose{0, 0.96, 1.05, 0, 0},
                   "surprised");
    // notify at the top of its swing: s = 1.
    expectPoseNear(view->statePose(RurezState::notify(QStringLiteral("reminder")), t, M_PI / 16),
                   RurezPose{0, 0.95, 1.06, 4, 3}, "notify");
    // done at once: d = 1, a = 0, b = -1.
    expectPoseNear(view->statePose(RurezState::done(QStringLiteral("ok")), t, 0),
                   RurezPose{0, 1.09, 0.88, 0, 0}, "done");
    // working jitters on the clock itself: |sin(9 pi t)| is 1 at t = 1000 + 1/18.
    EXPECT_NEAR(view->statePose(RurezState::working(), 1000 + 1.0 / 18, 0).yOff, 1, 1e-6);
}

TEST_F(RurezTimingTest, StateChangeBlendsFromThePoseOnScreen) {
    clock.advance(0.5);
    view->setState(RurezState::notify(QStringLiteral("reminder")));
    clock.advance(0.1); // halfway through the first blend
    const double t0 = clock.now();
    const RurezPose shown = view->displayedStatePose(t0);
    view->setState(RurezState::done(QStringLiteral("ok")));
    expectPoseNear(view->displayedStatePose(t0), shown, "no jump at the change");

    const struct {
        double elapsed;
        double weight; // smoothstep of elapsed / 0.28
    } steps[] = {{0.07, 0.15625}, {0.14, 0.5}, {0.21, 0.84375}, {0.28, 1}, {1.0, 1}};
    for (const auto& step : steps) {
        const double t = t0 + step.elapsed;
        const RurezPose target = view->statePose(RurezState::done(QStringLiteral("ok")), t, step.elapsed);
        expectPoseNear(view->displayedStatePose(t), mix(shown, target, step.weight),
                       qPrintable(QString::number(step.elapsed)));
    }
}

TEST_F(RurezTimingTest, DoneTurnsIdleThreeSecondsAfterTheLastWrite) {
    view->setState(RurezState::done(QStringLiteral("ok")));
    tickAt(2);
    view->setState(RurezState::done(QStringLiteral("again")));
    tickAt(4.9);
    EXPECT_EQ(view->state().kind, Kind::done);
    tickAt(5.01);
    EXPECT_EQ(view->state(), RurezState::idle());
    EXPECT_DOUBLE_EQ(view->stateStart(), kStart + 5.01);

    // Set while no tick ran for a long time: the first tick changes it.
    view->setState(RurezState::done(QStringLiteral("late")));
    tickAt(90);
    EXPECT_EQ(view->state().kind, Kind::idle);
}

TEST_F(RurezTimingTest, HeartsRiseFromTwoPetsAndGoEachAfterItsOwnSecondsAndAHalf) {
    random.values = {-4, 4, 0.5, 1, -1, 2};
    view->pet();
    tickAt(0.1);
    view->pet();
    ASSERT_EQ(view->hearts().size(), 6);
    const QList<RurezView::Heart> expected = {
        {-20, kStart},       {8, kStart + 0.12}, {18.5, kStart + 0.24},
        {-15, kStart + 0.1}, {3, kStart + 0.22}, {20, kStart + 0.34},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(view->hearts().at(i).x, expected.at(i).x) << i;
        EXPECT_NEAR(view->hearts().at(i).born, expected.at(i).born, 1e-9) << i;
    }
    for (const auto& request : random.requests)
        EXPECT_EQ(request, qMakePair(-4.0, 4.0));
    EXPECT_EQ(view->state(), RurezState::idle()); // petting is no state

    const struct {
        double at;
        qsizetype left;
    } steps[] = {{1.39, 6}, {1.41, 5}, {1.51, 4}, {1.53, 3}, {1.63, 2}, {1.65, 1}, {1.73, 1}, {1.75, 0}};
    for (const auto& step : steps) {
        tickAt(step.at);
        EXPECT_EQ(view->hearts().size(), step.left) << step.at;
    }
}

TEST_F(RurezTimingTest, MemeStaysAtLeastOneAndAHalfSecondsAndASecondOneRestarts) {
    view->showMeme(stillMeme(), 0.5);
    EXPECT_DOUBLE_EQ(view->lastActivityAt(), kStart);
    tickAt(1.49);
    EXPECT_TRUE(view->isShowingMeme());
    tickAt(1.51);
    EXPECT_FALSE(view->isShowingMeme());

    tickAt(10);
    view->showMeme(stillMeme(), RurezView::kMemeDisplayDuration);
    tickAt(11);
    view->showMeme(twoFrameMeme(), RurezView::kMemeDisplayDuration);
    tickAt(15.49);
    ASSERT_TRUE(view->isShowingMeme());
    EXPECT_EQ(view->memeAnimation()->frames().size(), 2);
    tickAt(15.51);
    EXPECT_FALSE(view->isShowingMeme());

    view->showMeme(stillMeme(), 10);
    view->dismissMeme();
    EXPECT_FALSE(view->isShowingMeme());
}

TEST_F(RurezTimingTest, FallsAsleepAfterFiveQuietMinutesAndWakesQuickly) {
    QList<double> reported;
    view->onSleepAmountChange = [&reported](double amount) { reported << amount; };
    run(299.9, 1.0 / 15);
    EXPECT_EQ(view->sleepAmount(), 0);
    EXPECT_TRUE(reported.isEmpty());
    run(10, 1.0 / 15);
    EXPECT_GT(view->sleepAmount(), 0.99);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_DOUBLE_EQ(reported.last(), view->sleepAmount());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    // Settled, it is fully asleep and reports nothing more.
    run(60, 1.0 / 15);
    EXPECT_EQ(view->sleepAmount(), 1);
    const qsizetype settled = reported.size();
    run(10, 1.0 / 15);
    EXPECT_EQ(reported.size(), settled);

    view->pet(); // any activity wakes it, faster than it fell asleep
    run(0.5, 1.0 / 15);
    EXPECT_LT(view->sleepAmount(), 0.01);
    run(10, 1.0 / 15);
    EXPECT_EQ(view->sleepAmount(), 0);
}

TEST_F(RurezTimingTest, ATickAfterALongPauseEasesAtMostFifteenFrames) {
    tickAt(3600);
    EXPECT_DOUBLE_EQ(view->sleepAmount(), 1 - std::pow(0.955, 15));
    // A clock that went backwards advances nothing.
    clock.set(kStart + 3000);
    view->tick();
    EXPECT_DOUBLE_EQ(view->sleepAmount(), 1 - std::pow(0.955, 15));
}

TEST_F(RurezTimingTest, ActivityRulesOfSleep) {
    // Ten minutes of responding: awake all along.
    view->setState(RurezState::responding());
    run(600, 1.0 / 15);
    EXPECT_EQ(view->sleepAmount(), 0);
    // Back to idle is no activity: the ten-minute-old switch counts, so dozing starts at once.
    view->setState(RurezState::idle());
    run(1, 1.0 / 15);
    EXPECT_GT(view->sleepAmount(), 0.5);

    // A drag in progress keeps it awake even in idle.
    auto dragged = makeView(180, 190);
    std::swap(view, dragged);
    view->beginDragging();
    run(400, 1.0 / 15);
    EXPECT_EQ(view->sleepAmount(), 0);
    view->endDragging();
    run(1, 1.0 / 15);
    EXPECT_GT(view->sleepAmount(), 0.5);
}

TEST_F(RurezTimingTest, DraggingAndWindowMovesDriveMovement) {
    view->beginDragging();
    EXPECT_TRUE(view->isDragging());
    EXPECT_DOUBLE_EQ(view->movementEnergy(), 0.75);
    EXPECT_DOUBLE_EQ(view->movementUntil(), kStart + 0.22);
    run(1.0 / 60);
    EXPECT_NEAR(view->movementEnergy(), 0.75 + 0.25 * 0.28, 1e-9);
    run(2);
    const double energy = view->movementEnergy();
    view->beginDragging(); // a higher energy stays
    EXPECT_DOUBLE_EQ(view->movementEnergy(), energy);
    view->endDragging();
    EXPECT_FALSE(view->isDragging());
    EXPECT_DOUBLE_EQ(view->movementUntil(), clock.now() + 0.06);
    run(2);
    EXPECT_LT(view->movementEnergy(), 0.03);

    // A move of 0.05 pt or less is activity but not movement.
    const double until = view->movementUntil();
    clock.advance(1);
    view->windowMoved(QPointF(0.05, 0));
    EXPECT_DOUBLE_EQ(view->lastActivityAt(), clock.now());
    EXPECT_DOUBLE_EQ(view->movementUntil(), until);
    view->windowMoved(QPointF(0.04, 0.04));
    EXPECT_DOUBLE_EQ(view->movementUntil(), clock.now() + 0.2);
}

TEST_F(RurezTimingTest, DockFactorChangesKeepFullSpeedBriefly) {
    tickAt(1);
    view->setDockScale(0.8);
    tickAt(1.01);
    EXPECT_DOUBLE_EQ(view->dockMotionUntil(), kStart + 1.16);
    EXPECT_TRUE(view->pacingInput(kStart + 1.1).isTransitioning);
    tickAt(1.1); // unchanged factors leave the deadline alone
    EXPECT_DOUBLE_EQ(view->dockMotionUntil(), kStart + 1.16);
    EXPECT_FALSE(view->pacingInput(kStart + 1.2).isTransitioning);
}

TEST_F(RurezTimingTest, GazeFollowsThePointerBeyondEightPoints) {
    const struct {
        QPointF at;
        QPoint look;
    } cases[] = {
        {{90, 95}, {0, 0}},   {{98, 87}, {0, 0}},     {{98.5, 95}, {1, 0}}, {{81.5, 95}, {-1, 0}},
        {{90, 86.5}, {0, 1}}, {{90, 103.5}, {0, -1}}, {{170, 10}, {1, 1}},  {{5, 185}, {-1, -1}},
    };
    for (const auto& c : cases) {
        QMouseEvent move(QEvent::MouseMove, c.at, c.at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        EXPECT_EQ(view->look(), c.look) << c.at.x() << "," << c.at.y();
    }
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(view->look(), QPoint(0, 0));
}

TEST(RurezFramePacingTest, IntervalPerFlag) {
    using namespace RurezFramePacing;
    EXPECT_DOUBLE_EQ(interval({}), 1.0 / 15);
    Input asleepInput;
    asleepInput.sleepAmount = 1;
    EXPECT_DOUBLE_EQ(interval(asleepInput), asleep);
    bool Input::*const flags[] = {&Input::isDragging,   &Input::isMoving,  &Input::isPetting,
                                  &Input::hasMeme,      &Input::hasHearts, &Input::isTransitioning,
                                  &Input::isActiveState};
    for (auto flag : flags) {
        Input input;
        input.*flag = true;
        EXPECT_DOUBLE_EQ(interval(input), 1.0 / 60);
        input.isOccluded = true; // out of sight wins over everything
        EXPECT_DOUBLE_EQ(interval(input), 1.0);
    }
}

TEST_F(RurezTimingTest, FrameTimerFollowsThePace) {
    EXPECT_EQ(timerInterval(), 17); // blending in after construction
    tickAt(0.3);
    EXPECT_EQ(timerInterval(), 67);
    view->pet();
    EXPECT_EQ(timerInterval(), 17);
    tickAt(2.5);
    EXPECT_EQ(timerInterval(), 67);

    // A still meme in a slot leaves the idle pace alone, an animated one does not.
    view->setDefaultMeme(RurezView::SlotMeme{QStringLiteral("still.png"), stillMeme()});
    EXPECT_EQ(timerInterval(), 67);
    view->setDefaultMeme(RurezView::SlotMeme{QStringLiteral("dance.gif"), twoFrameMeme()});
    EXPECT_EQ(timerInterval(), 17);
    view->setDefaultMeme(std::nullopt);
    // A sleeping meme only counts once the mascot dozes.
    view->setSleepingMeme(RurezView::SlotMeme{QStringLiteral("snore.gif"), twoFrameMeme()});
    EXPECT_EQ(timerInterval(), 67);

    view->setState(RurezState::working());
    EXPECT_EQ(timerInterval(), 17);
    view->setState(RurezState::idle());
    tickAt(5);
    EXPECT_EQ(timerInterval(), 67);

    // Hidden: one tick a second, on whole seconds, and ticks still advance sleep and expire memes.
    view->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->isOccluded());
    view->hide();
    EXPECT_TRUE(view->isOccluded());
    EXPECT_TRUE(dueOnAWholeSecond(frameTimer()));
    view->showMeme(stillMeme(), 2);
    tickAt(10);
    EXPECT_FALSE(view->isShowingMeme());
    EXPECT_TRUE(dueOnAWholeSecond(frameTimer()));
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(timerInterval(), 67);
}
