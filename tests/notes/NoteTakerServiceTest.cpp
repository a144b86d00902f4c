#include "librarian/LibrarianFixture.h"

#include "support/FakeMonotonicClock.h"
#include "support/FakeScheduler.h"
#include "support/FakeWindowStreaming.h"
#include "support/LoopbackHttpServer.h"

#include "meetings/MeetingNotesStore.h"
#include "notes/NoteTakerService.h"
#include "notes/NotesHTTPClient.h"

#include <QTest>

#include <cmath>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// The note taker over a scripted window stream, the notes backend on a loopback server and the
// real librarian against the fake model server.
class NoteTakerFixture : public LibrarianFixture {
protected:
    void SetUp() override {
        open();
        streaming.windows = QList{
            FakeWindowStreaming::window(9, QStringLiteral("zoom"), 1280, 720, QStringLiteral("Weekly sync"))};
        build(NoteTakerService::Options{});
    }

    void build(NoteTakerService::Options options) {
        noteTaker.reset();
        noteTaker = std::make_unique<NoteTakerService>(
            std::make_shared<NotesHTTPClient>(
                NotesBackendConfig{notes.url(QStringLiteral("/v1")), std::nullopt}, &network, clock),
            &store, service.get(),
            [this] { return std::make_unique<MeetingCaptureService>(streaming, captureScheduler, mono); },
            scheduler, clock, std::move(options));
    }

    // `seconds` of a quiet tone in one-second buffers, as the capture thread hands them over.
    void playAudio(double seconds) {
        for (int s = 0; s < int(seconds); ++s) {
            QByteArray data(16000 * 4, Qt::Uninitialized);
            auto* samples = reinterpret_cast<float*>(data.data());
            for (int i = 0; i < 16000; ++i)
                samples[i] = 0.2f * float(std::sin(2 * M_PI * 440 * i / 16000.0));
            streaming.playAudio(AudioSampleBuffer{16000, 1, AudioSampleBuffer::SampleFormat::float32, data});
        }
    }

    static ScriptedResponse reply(const QString& text) {
        return ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("text"), text}});
    }
    QJsonObject sentBody(int i) const { return notes.requests().at(i).json().toObject(); }
    void stop(bool discard = false) { runTask(noteTaker->stopCapturing(discard)); }

    LoopbackHttpServer notes;
    FakeWindowStreaming streaming;
    FakeScheduler scheduler;
    FakeScheduler captureScheduler;
    FakeMonotonicClock mono{0};
    MeetingNotesStore store{dir.path()};
    std::unique_ptr<NoteTakerService> noteTaker;
};

TEST_F(NoteTakerFixture, AShortMeetingGivesOneChunkOneMergeAndItsNotesToMemory) {
    const MeetingRecord started = noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    EXPECT_EQ(started.vovName, QStringLiteral("zoom"));
    EXPECT_EQ(started.windowTitle, QStringLiteral("Weekly sync"));
    EXPECT_EQ(started.captureTarget, QStringLiteral("zoom"));
    EXPECT_EQ(store.get(started.id)->status, MeetingRecord::Status::recording);
    // A second start while recording returns the same meeting.
    EXPECT_EQ(noteTaker->startCapturing(CaptureTarget::youtubeTab).id, started.id);
    EXPECT_EQ(streaming.started.size(), 1);

    playAudio(90);
    clock.advance(90);
    notes.enqueue(reply(QStringLiteral(R"({"topics":[{"timestamp":"00:05","text":"Hello"}]})")));
    notes.enqueue(reply(QStringLiteral(R"({"notes":"## Intro\n- [00:05] Hello"})")));
    answer(QJsonObject{
        {QStringLiteral("notes"),
         QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Has a weekly sync")}}}}});
    stop();

    ASSERT_EQ(notes.requestCount(), 2);
    const QJsonObject chunk = sentBody(0);
    EXPECT_EQ(chunk[QStringLiteral("kind")], QStringLiteral("chunk"));
    EXPECT_NEAR(chunk[QStringLiteral("audioMinutes")].toDouble(), 1.5, 0.01);
    const QByteArray m4a = QByteArray::fromBase64(
        chunk[QStringLiteral("parts")].toArray().last()[QStringLiteral("data")].toString().toLatin1());
    EXPECT_EQ(m4a.mid(4, 4), "ftyp");
    EXPECT_EQ(sentBody(1)[QStringLiteral("kind")], QStringLiteral("merge"));

    const MeetingRecord record = *noteTaker->record();
    EXPECT_EQ(record.status, MeetingRecord::Status::done);
    EXPECT_EQ(record.durationSeconds, 90);
    EXPECT_EQ(record.finalNotes, QStringLiteral("## Intro\n- [00:05] Hello"));
    ASSERT_EQ(record.chunkNotes.size(), 1);
    EXPECT_EQ(record.chunkNotes[0].text, QStringLiteral("## Topics\n- [00:05] Hello"));
    EXPECT_EQ(store.get(record.id), record);
    EXPECT_EQ(noteTaker->state(), NoteTakerState::done());
    EXPECT_FALSE(noteTaker->isCapturing());
    EXPECT_EQ(server.requests().size(), 1); // one librarian ingestion
    EXPECT_FALSE(stored(QStringLiteral("Has a weekly sync")).id.isNull());
}

TEST_F(NoteTakerFixture, NoAudioFailsWithoutARequest) {
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    stop();
    EXPECT_EQ(noteTaker->state(), NoteTakerState::failed(QStringLiteral("no usable audio chunks")));
    EXPECT_EQ(noteTaker->record()->status, MeetingRecord::Status::failed);
    EXPECT_EQ(notes.requestCount(), 0);
    EXPECT_TRUE(server.requests().isEmpty());

    // A failed start leaves everything as it was.
    const MeetingRecord before = *noteTaker->record();
    streaming.windows->clear();
    EXPECT_THROW(noteTaker->startCapturing(CaptureTarget::zoomMeeting), MeetingCaptureError);
    EXPECT_EQ(noteTaker->record(), before);
    EXPECT_EQ(store.records().size(), 1);
}

TEST_F(NoteTakerFixture, TheBudgetRefusalStopsLaterChunksAndTheMergeShowsTheGaps) {
    NoteTakerService::Options small;
    small.planner = ChunkPlanner(10, 1, 2);
    small.encoder = [](std::span<const float>, int) { return QByteArray("m4a"); };
    build(small);
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    notes.enqueue(reply(QStringLiteral(R"({"topics":[{"timestamp":"00:01","text":"One"}]})")));
    notes.enqueue(ScriptedResponse::withBody(429, R"({"error":"weekly_audio_budget_exceeded"})"));
    notes.enqueue(reply(QStringLiteral("# Notes")));
    playAudio(36);
    stop();

    ASSERT_EQ(noteTaker->record()->chunkNotes.size(), 4);
    ASSERT_EQ(notes.requestCount(), 3);
    const QJsonArray merged = sentBody(2)[QStringLiteral("parts")].toArray();
    ASSERT_EQ(merged.size(), 4);
    EXPECT_TRUE(merged[0][QStringLiteral("text")].toString().startsWith(
        QStringLiteral("Chunk 1 (00:00\u201300:10):")));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(merged[i][QStringLiteral("text")].toString().endsWith(
            QStringLiteral("unavailable \u2014 coverage gap]")));
    EXPECT_EQ(log.count(QStringLiteral("rurez: note-taker: chunk 1 failed: Weekly video-notes budget")), 1);
    EXPECT_EQ(noteTaker->record()->status, MeetingRecord::Status::done);
}

TEST_F(NoteTakerFixture, PausesAreLeftOutOfTheDuration) {
    const QDateTime start = clock.now();
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    clock.set(start.addSecs(600));
    noteTaker->pauseCapturing();
    EXPECT_EQ(noteTaker->progress(start.addSecs(800)).elapsedSeconds, 600);
    EXPECT_EQ(noteTaker->progress(start.addSecs(800)).pauseReason, MeetingPauseReason::manual);
    clock.set(start.addSecs(900));
    noteTaker->resumeCapturing();
    clock.set(start.addSecs(1800));
    stop();
    EXPECT_EQ(noteTaker->record()->durationSeconds, 1500);
    EXPECT_FALSE(noteTaker->progress(clock.now()).isPaused);
}

TEST_F(NoteTakerFixture, TheHardCapFinishesOnceAndNoMeetingStartsMeanwhile) {
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    playAudio(3);
    ScriptedResponse slow = reply(QStringLiteral(R"({"topics":[]})"));
    slow.headerDelayMs = 300;
    notes.enqueue(slow);
    notes.enqueue(reply(QStringLiteral("# Notes")));
    answer(QJsonObject{});
    ASSERT_EQ(scheduler.pending().size(), 1u);
    EXPECT_EQ(scheduler.pending()[0]->delayMs, 10'800'000);
    scheduler.runNext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notes.requestCount() == 1; }));
    stop(); // the user's stop finds nothing to do
    try {
        noteTaker->startCapturing(CaptureTarget::zoomMeeting);
        ADD_FAILURE() << "started during the finish";
    } catch (const MeetingCaptureError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("capture already running"));
    }
    // Finished once the librarian has read the notes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->lastRunAt().has_value(); }));
    EXPECT_EQ(noteTaker->state(), NoteTakerState::done());
    EXPECT_EQ(log.count(QStringLiteral("hard 3h recording cap reached")), 1);
    EXPECT_EQ(streaming.started.size(), 1);
    EXPECT_EQ(notes.requestCount(), 2);
    // Once finished, a new meeting may start.
    const QUuid finished = noteTaker->record()->id;
    EXPECT_NE(noteTaker->startCapturing(CaptureTarget::zoomMeeting).id, finished);
    stop(true);
}

TEST_F(NoteTakerFixture, AFailedCaptureFinishesTheMeeting) {
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    playAudio(3);
    notes.enqueue(reply(QStringLiteral(R"({"topics":[]})")));
    notes.enqueue(reply(QStringLiteral("# Notes")));
    answer(QJsonObject{});
    streaming.playError(QStringLiteral("lost the sound server"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->lastRunAt().has_value(); }));
    EXPECT_EQ(noteTaker->state(), NoteTakerState::done());
    EXPECT_EQ(log.count(QStringLiteral("rurez: note-taker: capture failed \u2014 finishing")), 1);
    EXPECT_FALSE(noteTaker->isCapturing());
    EXPECT_EQ(store.records().first().status, MeetingRecord::Status::done);
}

TEST_F(NoteTakerFixture, DiscardingSendsNothingMoreAndDeletesTheRecord) {
    NoteTakerService::Options small;
    small.planner = ChunkPlanner(10, 1, 2);
    small.encoder = [](std::span<const float>, int) { return QByteArray("m4a"); };
    build(small);
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    notes.enqueue(ScriptedResponse::silent());
    playAudio(30); // two chunks done, one request in flight
    ASSERT_TRUE(notes.waitForRequests(1));
    stop(true);
    EXPECT_TRUE(notes.waitForClientAborts(1));
    QTest::qWait(50);
    EXPECT_EQ(notes.requestCount(), 1);
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_FALSE(noteTaker->record());
    EXPECT_EQ(noteTaker->state(), NoteTakerState::idle());
    EXPECT_EQ(noteTaker->progress(clock.now()).elapsedSeconds, 0);
}

TEST_F(NoteTakerFixture, QuittingMidMeetingStopsTheCapture) {
    noteTaker->startCapturing(CaptureTarget::zoomMeeting);
    notes.enqueue(ScriptedResponse::silent());
    playAudio(5);
    noteTaker.reset();
    EXPECT_FALSE(streaming.isStreaming());
    QTest::qWait(20);
}

} // namespace
