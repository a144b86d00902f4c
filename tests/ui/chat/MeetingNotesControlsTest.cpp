// The meeting-notes controls against a recording source: the button's looks for each progress,
// the start confirmation's source choice, failed starts, the finish dialog and the status strip.
#include "FakeChatPanelSource.h"

#include "../kit/KitTestHelpers.h"
#include "support/FakeScheduler.h"
#include "ui/chat/ChatOverlayModel.h"
#include "ui/chat/MeetingNotesControls.h"
#include "ui/kit/RurezBanner.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace wobblefen::test {
namespace {

using State = PanelNotesProgress::State;
using Pause = PanelNotesProgress::PauseReason;
using Entry = MeetingNotesStatusStrip::Entry;

PanelNotesProgress recording(double elapsed, bool paused = false,
                             std::optional<Pause> reason = std::nullopt) {
    PanelNotesProgress p;
    p.state = State::recording;
    p.elapsedSeconds = elapsed;
    p.isPaused = paused;
    p.pauseReason = reason;
    return p;
}

class MeetingNotesControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeRoot(Appearance::Light, {480, 200});
        auto* column = new QVBoxLayout(root.get());
        button = new MeetingNotesButton(source, model, root.get());
        strip = new MeetingNotesStatusStrip(source, model, root.get());
        column->addWidget(button);
        column->addWidget(strip);
        root->show();
    }
    void TearDown() override {
        source.holdOperations = false;
        source.release();
        QCoreApplication::processEvents();
    }

    template <typename T = QAbstractButton> T* find(const QString& name) {
        T* found = root->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    FakeChatPanelSource source;
    ChatOverlayModel model{scheduler};
    std::unique_ptr<QWidget> root;
    MeetingNotesButton* button = nullptr;
    MeetingNotesStatusStrip* strip = nullptr;
};

TEST(MeetingClockTextTest, WholeSecondsAsMinutesAndSeconds) {
    EXPECT_EQ(meetingClockText(0), QStringLiteral("00:00"));
    EXPECT_EQ(meetingClockText(59.99), QStringLiteral("00:59"));
    EXPECT_EQ(meetingClockText(75 * 60 + 3.7), QStringLiteral("75:03"));
    EXPECT_EQ(meetingClockText(-4), QStringLiteral("00:00"));
}

TEST_F(MeetingNotesControlsTest, TheButtonFollowsTheProgress) {
    struct Row {
        PanelNotesProgress progress;
        QString symbol;
        QString elapsed;
        bool enabled;
        QString tooltip;
        QString accessible;
    };
    PanelNotesProgress processing;
    processing.state = State::processing;
    processing.chunk = 2;
    processing.chunkCount = 5;
    processing.elapsedSeconds = 90;
    PanelNotesProgress done;
    done.state = State::done;
    const QString idleTip = QStringLiteral("Take meeting notes (Zoom or browser video)");
    const QList<Row> rows{
        {PanelNotesProgress{}, "video", "", true, idleTip, "Take meeting notes"},
        {recording(75 * 60 + 3), "record.circle", "75:03", true, "Finish meeting notes",
         "Recording, 75:03. Finish meeting notes"},
        {recording(61, true, Pause::manual), "pause.circle", "01:01", true, "Finish meeting notes",
         "Paused, 01:01. Finish meeting notes"},
        {processing, "video", "", false, idleTip, "Take meeting notes"},
        {done, "video", "", true, idleTip, "Take meeting notes"},
    };
    for (const Row& row : rows) {
        source.publish(row.progress);
        EXPECT_EQ(button->symbolName(), row.symbol);
        EXPECT_EQ(button->elapsedText(), row.elapsed);
        EXPECT_EQ(button->isEnabled(), row.enabled);
        EXPECT_EQ(button->toolTip(), row.tooltip);
        EXPECT_EQ(button->accessibleName(), row.accessible);
    }
}

TEST_F(MeetingNotesControlsTest, PressingOpensTheConfirmationForTheState) {
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(model.showMeetingStartConfirm());
    EXPECT_TRUE(button->startPopover()->isVisible());
    // Dismissing the popover clears the flag.
    button->startPopover()->hide();
    EXPECT_FALSE(model.showMeetingStartConfirm());

    source.publish(recording(10));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(model.showMeetingStartConfirm());
    EXPECT_TRUE(model.showMeetingFinishConfirm());
    ASSERT_TRUE(button->finishDialog());
    EXPECT_EQ(button->finishDialog()->windowTitle(), QStringLiteral("Finish notes?"));
}

TEST(MeetingSourceChoiceTest, AnUnavailableSourceGivesWayWhereAnotherIsUsable) {
    using A = ChatPanelSource::Availability;
    const CaptureTarget zoom = CaptureTarget::zoomMeeting;
    const CaptureTarget browser = CaptureTarget::youtubeTab;
    struct Row {
        A availability;
        CaptureTarget current;
        CaptureTarget expected;
    };
    const QList<Row> rows{
        {A{}, zoom, zoom},
        {A{{zoom, false}, {browser, true}}, zoom, browser},
        {A{{browser, false}}, browser, zoom},
        {A{{zoom, false}, {browser, false}}, browser, browser},
        {A{{zoom, false}}, zoom, zoom}, // the browser is taken only when marked available
        {A{{zoom, true}, {browser, false}}, zoom, zoom},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MeetingNotesOperations::usableTarget(row.current, row.availability), row.expected);
}

TEST_F(MeetingNotesControlsTest, OpeningTheConfirmationChecksTheSourcesAndSwitches) {
    MeetingStartPopover* popover = button->startPopover();
    // At launch both chips are enabled and Zoom is chosen.
    EXPECT_TRUE(popover->chip(CaptureTarget::zoomMeeting)->isEnabled());
    EXPECT_TRUE(popover->chip(CaptureTarget::youtubeTab)->isEnabled());
    EXPECT_EQ(model.meetingTarget(), CaptureTarget::zoomMeeting);

    source.foundAvailability = {{CaptureTarget::zoomMeeting, false}, {CaptureTarget::youtubeTab, true}};
    model.setShowMeetingStartConfirm(true);
    settle();
    EXPECT_EQ(source.availabilityChecks, 1);
    EXPECT_EQ(source.availability, source.foundAvailability);
    EXPECT_EQ(model.meetingTarget(), CaptureTarget::youtubeTab);
    EXPECT_FALSE(popover->chip(CaptureTarget::zoomMeeting)->isEnabled());
    EXPECT_EQ(popover->question()->text(), QStringLiteral("Record this browser window and take notes?"));
    EXPECT_TRUE(popover->tabNotice()->isVisible());

    // A check that answers after the popover went away changes nothing.
    model.setShowMeetingStartConfirm(false);
    model.setMeetingTarget(CaptureTarget::zoomMeeting);
    source.holdOperations = true;
    source.foundAvailability = {{CaptureTarget::zoomMeeting, false}, {CaptureTarget::youtubeTab, true}};
    source.availability.clear();
    model.setShowMeetingStartConfirm(true);
    model.setShowMeetingStartConfirm(false);
    source.release();
    settle();
    EXPECT_TRUE(source.availability.isEmpty());
    EXPECT_EQ(model.meetingTarget(), CaptureTarget::zoomMeeting);
}

TEST_F(MeetingNotesControlsTest, StartRunsOnceAtATimeAndClosesThePopover) {
    source.holdOperations = true;
    model.setShowMeetingStartConfirm(true);
    source.release();
    settle();
    auto* start = find(QStringLiteral("meetingStartButton"));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(model.showMeetingStartConfirm());
    // Pressed again while the first start runs: nothing more.
    model.setShowMeetingStartConfirm(true);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(source.starts, QList<CaptureTarget>{CaptureTarget::zoomMeeting});
    source.release();
    settle();
    EXPECT_FALSE(model.meetingError());
    model.setShowMeetingStartConfirm(true);
    source.holdOperations = false;
    QTest::mouseClick(start, Qt::LeftButton);
    settle();
    EXPECT_EQ(source.starts.size(), 2);
}

TEST_F(MeetingNotesControlsTest, AFailedStartShowsItsBannerForSixSeconds) {
    using K = MeetingStartFailure::Kind;
    struct Row {
        MeetingStartFailure failure;
        QString text;
        bool needsPermission;
    };
    const QList<Row> rows{
        {{K::windowNotFound, CaptureTarget::zoomMeeting, {}}, "Zoom meeting window not found", false},
        {{K::windowNotFound, CaptureTarget::youtubeTab, {}},
         QStringLiteral("No browser window found \u2014 open the video in its own window"),
         false},
        {{K::streamFailed, CaptureTarget::zoomMeeting, "no audio device"}, "no audio device", false},
        {{K::permissionDenied, CaptureTarget::zoomMeeting, {}},
         "Screen Recording permission is not granted. Enable it in System Settings > Privacy & Security > "
         "Screen Recording.",
         true},
        {{K::other, CaptureTarget::zoomMeeting, "The operation couldn't be completed."},
         "The operation couldn't be completed.",
         false},
    };
    for (const Row& row : rows) {
        source.startFailure = row.failure;
        MeetingNotesOperations::start(&source, &model);
        settle();
        EXPECT_EQ(model.meetingError(), row.text);
        EXPECT_EQ(model.meetingErrorNeedsPermission(), row.needsPermission);
        EXPECT_EQ(strip->entry(), Entry::error);
        EXPECT_EQ(strip->text(), row.text);
        // No settings button on this platform.
        EXPECT_FALSE(strip->findChild<QToolButton*>());
    }
    // The button looks as before the start.
    EXPECT_EQ(button->symbolName(), QStringLiteral("video"));
    while (scheduler->runNext()) {
    }
    EXPECT_EQ(strip->entry(), Entry::none);
    EXPECT_FALSE(strip->isVisibleTo(root.get()));
}

TEST_F(MeetingNotesControlsTest, FinishAndDiscardStopOnceAtATime) {
    source.publish(recording(30));
    struct Row {
        QString button;
        QList<bool> stops;
    };
    const QList<Row> rows{
        {"meetingFinishNowButton", {false}}, {"meetingDiscardButton", {true}}, {"meetingContinueButton", {}}};
    for (const Row& row : rows) {
        source.stops.clear();
        source.holdOperations = true;
        model.setShowMeetingFinishConfirm(true);
        ASSERT_TRUE(button->finishDialog());
        QTest::mouseClick(find(row.button), Qt::LeftButton);
        settle();
        EXPECT_FALSE(model.showMeetingFinishConfirm());
        EXPECT_FALSE(button->finishDialog());
        // Finishing again while the stop runs asks nothing more.
        if (!row.stops.isEmpty()) {
            model.setShowMeetingFinishConfirm(true);
            QTest::mouseClick(find(row.button), Qt::LeftButton);
            settle();
        }
        // As vectors: comparing two empty QList<bool> hands memcmp a null pointer.
        EXPECT_EQ(std::vector<bool>(source.stops.begin(), source.stops.end()),
                  std::vector<bool>(row.stops.begin(), row.stops.end()))
            << row.button.toStdString();
        source.holdOperations = false;
        source.release();
        settle();
    }
}

TEST_F(MeetingNotesControlsTest, TheStripShowsTheFirstEntryThatApplies) {
    struct Row {
        PanelNotesProgress progress;
        Entry entry;
        QString text;
        bool resume;
    };
    PanelNotesProgress both = recording(5);
    both.isTabMismatched = true;
    both.isStalled = true;
    PanelNotesProgress stalled = recording(5);
    stalled.isStalled = true;
    PanelNotesProgress pausedWithWarnings = recording(5, true, Pause::contentIdle);
    pausedWithWarnings.isStalled = true;
    PanelNotesProgress processing;
    processing.state = State::processing;
    processing.chunk = 3;
    processing.chunkCount = 7;
    const QList<Row> rows{
        {PanelNotesProgress{}, Entry::none, "", false},
        {recording(5), Entry::none, "", false},
        {recording(5, true, std::nullopt), Entry::paused, "Paused", true},
        {recording(5, true, Pause::manual), Entry::paused, "Paused", true},
        {pausedWithWarnings, Entry::paused,
         QStringLiteral(
             "Paused \u2014 the content seems to have stopped. Recording resumes when audio does."),
         true},
        {recording(5, true, Pause::windowClosed), Entry::paused,
         QStringLiteral("Paused \u2014 the captured window closed. Finish to save your notes."), false},
        {both, Entry::tabMismatched, "Captured tab no longer frontmost in its window", false},
        {stalled, Entry::stalled, QStringLiteral("Capture stalled \u2014 un-minimize the window"), false},
        {processing, Entry::processing, QStringLiteral("Summarizing 3/7\u2026"), false},
    };
    for (const Row& row : rows) {
        source.publish(row.progress);
        EXPECT_EQ(strip->entry(), row.entry) << row.text.toStdString();
        EXPECT_EQ(strip->text(), row.text);
        EXPECT_EQ(strip->findChild<QToolButton*>(QStringLiteral("meetingResumeButton")) != nullptr,
                  row.resume)
            << row.text.toStdString();
        EXPECT_EQ(strip->isVisibleTo(root.get()), row.entry != Entry::none);
    }

    // Resume runs once at a time.
    source.publish(recording(5, true, Pause::manual));
    source.holdOperations = true;
    auto* resume = find<QToolButton>(QStringLiteral("meetingResumeButton"));
    QTest::mouseClick(resume, Qt::LeftButton);
    QTest::mouseClick(resume, Qt::LeftButton);
    EXPECT_EQ(source.resumes, 1);

    // An error hides the pause for its six seconds; then the pause returns.
    model.showMeetingError(QStringLiteral("Zoom meeting window not found"), false);
    EXPECT_EQ(strip->entry(), Entry::error);
    while (scheduler->runNext()) {
    }
    EXPECT_EQ(strip->entry(), Entry::paused);
}

} // namespace
} // namespace wobblefen::test
