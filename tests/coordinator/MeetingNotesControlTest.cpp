#include "MeetingNotesFixture.h"

#include "support/FakeWindowStreaming.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingNotesStore.h"
#include "notes/NoteTakerService.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

TEST_F(MeetingNotesControlTest, AKeptMeetingIsShownAsProcessingThenAsTheCompletedMeeting) {
    coordinator->refreshMeetingTargetAvailability();
    EXPECT_EQ(
        coordinator->meetingTargetAvailability(),
        (QMap<CaptureTarget, bool>{{CaptureTarget::zoomMeeting, true}, {CaptureTarget::youtubeTab, false}}));
    EXPECT_EQ(coordinator->notesProgress(), NoteTakerProgress());
    EXPECT_FALSE(coordinator->isFollowingNotesProgress());

    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    EXPECT_EQ(shown(), NoteTakerState::Kind::recording);
    EXPECT_TRUE(coordinator->isFollowingNotesProgress());
    recordAndAnswer(1500);

    auto stop = coordinator->stopMeetingNotes(false);
    // The loop goes on while the merge is awaited, and shows the note taker finishing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == NoteTakerState::Kind::processing; }, 3000));
    EXPECT_TRUE(coordinator->isFollowingNotesProgress());
    EXPECT_FALSE(coordinator->completedMeeting());
    // No meeting starts while the last one is being finished; the loop and the progress stay.
    EXPECT_THROW(coordinator->startMeetingNotes(CaptureTarget::zoomMeeting), MeetingCaptureError);
    EXPECT_TRUE(coordinator->isFollowingNotesProgress());
    EXPECT_EQ(shown(), NoteTakerState::Kind::processing);
    runTask(std::move(stop));

    EXPECT_FALSE(coordinator->isFollowingNotesProgress());
    EXPECT_EQ(shown(), NoteTakerState::Kind::done);
    ASSERT_TRUE(coordinator->completedMeeting());
    EXPECT_EQ(coordinator->completedMeeting()->status, MeetingRecord::Status::done);
    EXPECT_EQ(coordinator->completedMeeting()->finalNotes, QStringLiteral("## Intro\n- Hello"));
    ASSERT_EQ(coordinator->meetingRecords().size(), 1);
    EXPECT_EQ(coordinator->meetingRecords()[0], *coordinator->completedMeeting());
    EXPECT_EQ(notes.requests().at(0).path, QByteArray("/notes/completions"));

    // The next start drops the card; a second start keeps the meeting and the one loop.
    QSignalSpy cleared(coordinator.get(), &VovCoordinator::completedMeetingChanged);
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    EXPECT_FALSE(coordinator->completedMeeting());
    EXPECT_EQ(cleared.size(), 1);
    const QUuid running = coordinator->noteTaker().record()->id;
    coordinator->startMeetingNotes(CaptureTarget::youtubeTab);
    EXPECT_EQ(coordinator->noteTaker().record()->id, running);
    EXPECT_EQ(streaming->started.size(), 2);
    EXPECT_EQ(coordinator->findChildren<QTimer*>(QStringLiteral("notesProgressTimer")).size(), 1);
    EXPECT_TRUE(coordinator->isFollowingNotesProgress());
    runTask(coordinator->stopMeetingNotes(true));
}

TEST_F(MeetingNotesControlTest, AFailedStartPublishesNothing) {
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    recordAndAnswer();
    runTask(coordinator->stopMeetingNotes(false));
    const std::optional<MeetingRecord> card = coordinator->completedMeeting();
    ASSERT_TRUE(card);
    const NoteTakerProgress progress = coordinator->notesProgress();

    streaming->windows->clear();
    EXPECT_THROW(coordinator->startMeetingNotes(CaptureTarget::zoomMeeting), MeetingCaptureError);
    EXPECT_EQ(coordinator->completedMeeting(), card);
    EXPECT_EQ(coordinator->notesProgress(), progress);
    EXPECT_FALSE(coordinator->isFollowingNotesProgress());
}

TEST_F(MeetingNotesControlTest, FailedAndDiscardedMeetingsShowNoCard) {
    // Nothing heard: the meeting fails and is listed as failed.
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    runTask(coordinator->stopMeetingNotes(false));
    EXPECT_EQ(shown(), NoteTakerState::Kind::failed);
    EXPECT_FALSE(coordinator->completedMeeting());
    ASSERT_EQ(coordinator->meetingRecords().size(), 1);
    EXPECT_EQ(coordinator->meetingRecords()[0].status, MeetingRecord::Status::failed);

    // A discarded meeting is neither shown nor listed.
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    clock->advance(3600);
    playAudio(3);
    EXPECT_EQ(coordinator->meetingRecords().size(), 1);
    runTask(coordinator->stopMeetingNotes(true));
    EXPECT_FALSE(coordinator->completedMeeting());
    EXPECT_EQ(shown(), NoteTakerState::Kind::idle);
    ASSERT_EQ(coordinator->meetingRecords().size(), 1);
    EXPECT_EQ(coordinator->meetingRecords()[0].status, MeetingRecord::Status::failed);
    EXPECT_EQ(notes.requestCount(), 0);
}

TEST_F(MeetingNotesControlTest, ElapsedTimeStandsStillWhilePaused) {
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    clock->advance(60);
    coordinator->refreshNotesProgress();
    EXPECT_EQ(coordinator->notesProgress().elapsedSeconds, 60);

    coordinator->noteTaker().pauseCapturing();
    clock->advance(120);
    coordinator->refreshNotesProgress();
    EXPECT_EQ(coordinator->notesProgress().elapsedSeconds, 60);
    EXPECT_TRUE(coordinator->notesProgress().isPaused);

    coordinator->resumeMeetingNotes();
    EXPECT_FALSE(coordinator->notesProgress().isPaused);
    clock->advance(30);
    // The loop itself republishes: wait for its next tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->notesProgress().elapsedSeconds == 90; }, 2500));
    runTask(coordinator->stopMeetingNotes(true));
}

TEST_F(MeetingNotesControlTest, AStopWithNothingRecordingOnlyRepublishes) {
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    recordAndAnswer();
    runTask(coordinator->stopMeetingNotes(false));
    coordinator->dismissCompletedMeeting();
    EXPECT_FALSE(coordinator->completedMeeting());
    const int requests = notes.requestCount();

    // A meeting saved by someone else shows up in the list the stop reloads.
    MeetingRecord other = coordinator->meetingRecords()[0];
    other.id = QUuid::createUuid();
    other.startedAt = other.startedAt.addSecs(-86400);
    coordinator->meetings().save(other);

    runTask(coordinator->stopMeetingNotes(false));
    EXPECT_FALSE(coordinator->completedMeeting());
    EXPECT_EQ(shown(), NoteTakerState::Kind::done);
    EXPECT_EQ(coordinator->meetingRecords().size(), 2);
    EXPECT_EQ(notes.requestCount(), requests);
}

TEST_F(MeetingNotesControlTest, TheLoopGoesOnAfterTheRecordingEndsOnItsOwn) {
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    recordAndAnswer();
    bool capped = false;
    for (const auto& entry : scheduler->pending()) {
        if (entry->delayMs == qint64(NoteTakerService::kMaxRecordingSeconds * 1000)) {
            entry->action();
            capped = true;
        }
    }
    ASSERT_TRUE(capped);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == NoteTakerState::Kind::done; }, 4000));
    EXPECT_TRUE(coordinator->isFollowingNotesProgress());
    // Only a stop shows the card.
    EXPECT_FALSE(coordinator->completedMeeting());
}

TEST_F(MeetingNotesControlTest, TheNotesBackendIsAvailableOnlyForAnHttpURLWithAHost) {
    coordinator->refresh();
    EXPECT_TRUE(coordinator->notesBackendAvailable());

    const struct {
        QString base;
        bool available;
    } cases[] = {
        {QStringLiteral("https://backend.example.com/api"), true},
        {QStringLiteral("ftp://backend.example.com"), false},
        {QStringLiteral("/just/a/path"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        writeMarket(c.base, QString(), QString(), QString());
        coordinator->refresh();
        EXPECT_EQ(coordinator->notesBackendAvailable(), c.available) << c.base.toStdString();
        const auto config = runTask(coordinator->makeNotesBackendConfig());
        EXPECT_EQ(config.has_value(), c.available) << c.base.toStdString();
        if (config) {
            EXPECT_EQ(config->baseURL, QUrl(c.base));
            EXPECT_FALSE(config->sessionToken); // signed out
        }
    }
}

TEST_F(MeetingNotesControlTest, QuittingMidMeetingEndsTheCapture) {
    coordinator->startMeetingNotes(CaptureTarget::zoomMeeting);
    notes.enqueue(ScriptedResponse::silent());
    playAudio(5);
    coordinator.reset();
    EXPECT_FALSE(streaming->isStreaming());
    QTest::qWait(20);
}

} // namespace
