#pragma once

#include "core/Async.h"
#include "core/Scheduler.h"
#include "meetings/AudioChunker.h"
#include "meetings/CaptureTarget.h"
#include "meetings/ChunkPlanner.h"
#include "meetings/FrameSamplingPolicy.h"
#include "meetings/KeptFrame.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingRecord.h"
#include "notes/NoteTakerProgress.h"
#include "notes/NoteTakerState.h"
#include "notes/NotesBackend.h"
#include "notes/PipelineEvent.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

class Clock;
class LibrarianService;
class MeetingNotesStore;

// Turns one recorded meeting into notes. Per meeting it records the window, keeps the frames that
// change, cuts the audio into overlapping chunks, and sends each chunk with its frames to the
// notes backend, one request at a time; at the end it merges the chunk notes into the final notes,
// saves the record after every change and hands finished notes to the librarian. GUI-thread
// object; chunks come from the capture thread and cross here in order before entering the
// meeting's event stream.
class NoteTakerService final : public QObject {
    Q_OBJECT
public:
    static constexpr double kMaxRecordingSeconds = 10800;
    static constexpr int kMaxFramesPerChunk = 20;

    // How audio is cut and frames kept; the product's values by default.
    struct Options {
        ChunkPlanner planner = ChunkPlanner();
        AudioChunker::Encoder encoder = &AudioChunker::encodeM4A;
        FrameSamplingPolicy framePolicy = FrameSamplingPolicy();
    };
    using CaptureFactory = std::function<std::unique_ptr<MeetingCaptureService>()>;

    // `store` and `librarian` may be null (nothing saved, nothing learnt); `scheduler` and `clock`
    // must outlive the service.
    NoteTakerService(std::shared_ptr<NotesBackend> backend, MeetingNotesStore* store,
                     LibrarianService* librarian, CaptureFactory captureFactory, Scheduler& scheduler,
                     const Clock& clock, Options options, QObject* parent = nullptr);
    ~NoteTakerService() override;

    // Starts a meeting, or returns the one being recorded. Throws the capture's MeetingCaptureError;
    // "capture already running" while the last meeting is still being finished.
    MeetingRecord startCapturing(CaptureTarget target);
    // Ends the meeting: with `discard`, nothing more is sent and its record is deleted; otherwise
    // the last audio is flushed, sent and merged.
    QCoro::Task<void> stopCapturing(bool discard);
    void resumeCapturing();
    void pauseCapturing();

    NoteTakerProgress progress(const QDateTime& now) const;
    bool isCapturing() const { return m_meeting != nullptr; }
    // The current meeting, or the last one after it ended; cleared by a discard.
    const std::optional<MeetingRecord>& record() const { return m_record; }
    const NoteTakerState& state() const { return m_state; }

    // ---- requests and replies ----
    static NotesRequest makeChunkRequest(const AudioChunk& chunk, const QList<KeptFrame>& frames);
    static NotesRequest makeMergeRequest(const QList<ChunkNote>& chunkNotes);
    // The final notes of a merge reply: its JSON "notes", else the whole reply; nothing when blank.
    static std::optional<QString> renderMergedNotes(const QString& reply);
    // Removes from `pending` every frame before `end`, and returns those from `start` on, at most
    // kMaxFramesPerChunk of them.
    static QList<KeptFrame> consumeFrames(QList<KeptFrame>& pending, double start, double end);

private:
    struct Flow;
    struct Meeting;

    void enqueue(const std::shared_ptr<Meeting>& meeting, PipelineEvent event);
    void drain(Meeting& meeting);
    void beginMeeting(const CapturableWindowInfo& window, CaptureTarget target);
    void addFrame(const KeptFrame& frame);
    void setCaptureState(const MeetingCaptureState& state, const QDateTime& at);
    void closePause(const QDateTime& now);
    void discardMeeting(const QUuid& recordID);
    void save();
    void finishInBackground();

    static QCoro::Task<void> consume(QPointer<NoteTakerService> self, EventStream<PipelineEvent> stream,
                                     std::shared_ptr<Flow> flow);
    static QCoro::Task<void> processChunk(QPointer<NoteTakerService> self, std::shared_ptr<Flow> flow,
                                          AudioChunk chunk);
    static QCoro::Task<std::optional<MeetingRecord>> finishMeeting(QPointer<NoteTakerService> self,
                                                                   QUuid recordID, QDateTime now);
    static QCoro::Task<void> stopQuietly(QPointer<NoteTakerService> self);

    std::optional<MeetingRecord> m_record;
    const std::shared_ptr<NotesBackend> m_backend;
    MeetingNotesStore* const m_store;
    const QPointer<LibrarianService> m_librarian;
    const CaptureFactory m_captureFactory;
    Scheduler& m_scheduler;
    const Clock& m_clock;
    const Options m_options;

    NoteTakerState m_state;
    bool m_isStalled = false;
    bool m_isTabMismatched = false;
    bool m_isPaused = false;
    std::optional<MeetingPauseReason> m_pauseReason;
    std::optional<QDateTime> m_pauseBeganAt;
    double m_pausedAccum = 0;
    int m_knownChunkTotal = 0;
    bool m_budgetExhausted = false;
    QList<KeptFrame> m_pendingFrames;
    std::shared_ptr<Meeting> m_meeting; // present exactly while a capture runs
    std::unique_ptr<ScheduledCall> m_hardCap;
    // A stop is running: no meeting may start until it has finished the old one.
    bool m_stopInFlight = false;
    std::optional<QCoro::Task<void>> m_background;
};

} // namespace wobblefen
