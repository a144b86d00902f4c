#include "notes/NoteTakerService.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "librarian/LibrarianService.h"
#include "meetings/FrameSampler.h"
#include "meetings/MeetingNotesStore.h"
#include "notes/ChunkNotesAssembler.h"
#include "notes/NoteTakerError.h"

#include <QCoroFuture>
#include <QMutex>
#include <QtConcurrent>

#include <deque>

namespace wobblefen {

using namespace Qt::StringLiterals;

// What the consumer of one meeting shares with the stop that ends it.
struct NoteTakerService::Flow {
    QUuid recordID;
    CancelToken cancel; // aborts the request in flight when the meeting is discarded
    bool discarding = false;
};

// One meeting's capture context. The capture goes first when it is destroyed, joining the capture
// thread before the chunker it feeds.
struct NoteTakerService::Meeting {
    // Receives the calls queued from other threads; read only on the GUI thread.
    QObject context;
    QPointer<NoteTakerService> owner;
    std::shared_ptr<Flow> flow = std::make_shared<Flow>();
    EventStream<PipelineEvent> stream;
    std::unique_ptr<FrameSampler> sampler;
    std::unique_ptr<AudioChunker> chunker;
    std::unique_ptr<MeetingCaptureService> capture;
    std::optional<QCoro::Task<void>> consumer;
    // Events from any thread wait here, in order, until the GUI thread moves them into the stream.
    QMutex outboxLock;
    std::deque<PipelineEvent> outbox;
};

NoteTakerService::NoteTakerService(std::shared_ptr<NotesBackend> backend, MeetingNotesStore* store,
                                   LibrarianService* librarian, CaptureFactory captureFactory,
                                   Scheduler& scheduler, const Clock& clock, Options options, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_store(store), m_librarian(librarian),
      m_captureFactory(std::move(captureFactory)), m_scheduler(scheduler), m_clock(clock),
      m_options(std::move(options)) {}

NoteTakerService::~NoteTakerService() {
    m_hardCap.reset();
    if (const std::shared_ptr<Meeting> meeting = std::exchange(m_meeting, nullptr)) {
        meeting->capture->stop(); // joins the capture thread
        meeting->flow->discarding = true;
        meeting->flow->cancel.cancel();
        meeting->stream.cancel();
    }
}

// ---- starting ----------------------------------------------------------------------------------

MeetingRecord NoteTakerService::startCapturing(CaptureTarget target) {
    if (m_record && m_meeting)
        return *m_record;
    if (m_stopInFlight)
        throw MeetingCaptureError::streamFailed(u"capture already running"_s);

    auto meeting = std::make_shared<Meeting>();
    const QPointer<NoteTakerService> self(this);
    meeting->owner = self;
    const std::weak_ptr<Meeting> weak = meeting;
    meeting->sampler = std::make_unique<FrameSampler>(m_options.framePolicy);
    meeting->chunker = std::make_unique<AudioChunker>(
        m_options.planner,
        [weak](const AudioChunk& chunk) {
            // The capture thread, or a worker at the end: queue it, and let the GUI thread take it.
            // The meeting outlives both, since each stop joins them before letting it go.
            if (const auto meeting = weak.lock()) {
                {
                    QMutexLocker locker(&meeting->outboxLock);
                    meeting->outbox.emplace_back(chunk);
                }
                QMetaObject::invokeMethod(
                    &meeting->context,
                    [weak] {
                        const auto meeting = weak.lock();
                        if (meeting && meeting->owner)
                            meeting->owner->drain(*meeting);
                    },
                    Qt::QueuedConnection);
            }
        },
        m_options.encoder);
    meeting->capture = m_captureFactory();
    MeetingCaptureService* const capture = meeting->capture.get();
    const QPointer<MeetingCaptureService> captureGuard(capture);
    meeting->chunker->setOnLevel([capture, captureGuard](float level) {
        // The capture outlives its thread, which this runs on.
        QMetaObject::invokeMethod(
            capture,
            [captureGuard, level] {
                if (captureGuard)
                    captureGuard->noteAudioLevel(level);
            },
            Qt::QueuedConnection);
    });
    meeting->sampler->setOnHash([captureGuard](quint64 hash, double) {
        if (captureGuard)
            captureGuard->noteFrameHash(hash);
    });
    AudioChunker* const chunker = meeting->chunker.get();

    const CapturableWindowInfo window = capture->start(
        target,
        [self, weak](const MeetingFrame& frame) {
            const auto meeting = weak.lock();
            if (!self || !meeting)
                return;
            if (std::optional<KeptFrame> kept = meeting->sampler->process(frame.image, frame.seconds))
                self->enqueue(meeting, std::move(*kept));
        },
        [chunker](const AudioSampleBuffer& buffer) { chunker->append(buffer); },
        [self](const MeetingCaptureState& state) {
            if (self)
                self->setCaptureState(state, self->m_clock.now());
        },
        [self](bool mismatched) {
            if (self)
                self->m_isTabMismatched = mismatched;
        });

    beginMeeting(window, target);
    meeting->flow->recordID = m_record->id;
    m_state = NoteTakerState::recording();
    m_knownChunkTotal = 0;
    m_pendingFrames.clear();
    m_isStalled = false;
    m_isTabMismatched = false;
    m_isPaused = false;
    m_pauseReason.reset();
    m_pauseBeganAt.reset();
    m_pausedAccum = 0;
    m_budgetExhausted = false;

    meeting->consumer = consume(self, meeting->stream, meeting->flow);
    m_meeting = meeting;
    m_hardCap = m_scheduler.callAfter(qint64(kMaxRecordingSeconds * 1000), [this] {
        m_hardCap.reset();
        rurezLog(u"note-taker: hard 3h recording cap reached \u2014 finishing"_s);
        finishInBackground();
    });
    return *m_record;
}

void NoteTakerService::beginMeeting(const CapturableWindowInfo& window, CaptureTarget target) {
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.vovName = window.vovName;
    record.windowTitle = window.title;
    record.startedAt = m_clock.now();
    record.durationSeconds = 0;
    record.status = MeetingRecord::Status::recording;
    record.captureTarget = enumName(target);
    m_record = record;
    save();
}

// ---- events ------------------------------------------------------------------------------------

void NoteTakerService::enqueue(const std::shared_ptr<Meeting>& meeting, PipelineEvent event) {
    {
        QMutexLocker locker(&meeting->outboxLock);
        meeting->outbox.push_back(std::move(event));
    }
    drain(*meeting);
}

void NoteTakerService::drain(Meeting& meeting) {
    std::deque<PipelineEvent> events;
    {
        QMutexLocker locker(&meeting.outboxLock);
        events.swap(meeting.outbox);
    }
    for (PipelineEvent& event : events)
        meeting.stream.push(std::move(event));
}

QCoro::Task<void> NoteTakerService::consume(QPointer<NoteTakerService> self,
                                            EventStream<PipelineEvent> stream, std::shared_ptr<Flow> flow) {
    try {
        for (;;) {
            std::optional<PipelineEvent> event = co_await stream.next();
            if (!event || !self)
                co_return;
            if (flow->discarding)
                continue; // a discarded meeting sends nothing more
            if (const KeptFrame* frame = std::get_if<KeptFrame>(&*event))
                self->addFrame(*frame);
            else
                co_await processChunk(self, flow, std::get<AudioChunk>(std::move(*event)));
        }
    } catch (...) {
        rurezLog(u"note-taker: meeting consumer stopped"_s, describeException(std::current_exception()));
    }
}

void NoteTakerService::addFrame(const KeptFrame& frame) {
    if (m_record)
        m_pendingFrames.append(frame);
}

QList<KeptFrame> NoteTakerService::consumeFrames(QList<KeptFrame>& pending, double start, double end) {
    QList<KeptFrame> taken;
    QList<KeptFrame> kept;
    for (KeptFrame& frame : pending) {
        if (frame.seconds >= end)
            kept.append(std::move(frame));
        else if (frame.seconds >= start && taken.size() < kMaxFramesPerChunk)
            taken.append(std::move(frame));
    }
    pending = std::move(kept);
    return taken;
}

QCoro::Task<void> NoteTakerService::processChunk(QPointer<NoteTakerService> self, std::shared_ptr<Flow> flow,
                                                 AudioChunk chunk) {
    if (!self || !self->m_record || self->m_record->id != flow->recordID)
        co_return;
    const MeetingRecord::Status status = self->m_record->status;
    if (status != MeetingRecord::Status::recording && status != MeetingRecord::Status::processing)
        co_return;
    const int number = int(chunk.index + 1);
    self->m_knownChunkTotal = std::max(self->m_knownChunkTotal, number);
    self->m_state = NoteTakerState::processing(number, self->m_knownChunkTotal);
    const QList<KeptFrame> frames =
        consumeFrames(self->m_pendingFrames, chunk.startSeconds, chunk.endSeconds);

    ChunkNote note{chunk.index, chunk.startSeconds, chunk.endSeconds, QString(), true};
    if (!chunk.m4aData.isEmpty() && !self->m_budgetExhausted) {
        const std::shared_ptr<NotesBackend> backend = self->m_backend;
        std::exception_ptr failure;
        std::optional<NotesResponse> response;
        try {
            response = co_await backend->complete(makeChunkRequest(chunk, frames), flow->cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || flow->discarding || !self->m_record || self->m_record->id != flow->recordID)
            co_return;
        if (response) {
            note.text = ChunkNotesAssembler::render(response->text, chunk.startSeconds);
            note.failed = false;
        } else {
            rurezLog(u"note-taker: chunk "_s + QString::number(chunk.index) + u" failed"_s,
                     describeException(failure));
            try {
                std::rethrow_exception(failure);
            } catch (const NoteTakerError& error) {
                if (error.kind() == NoteTakerError::Kind::weeklyAudioBudgetExceeded)
                    self->m_budgetExhausted = true;
            } catch (...) {
            }
        }
    }
    self->m_record->chunkNotes.append(note);
    self->save();
    self->m_state = NoteTakerState::recording();
}

// ---- capture reports ---------------------------------------------------------------------------

void NoteTakerService::setCaptureState(const MeetingCaptureState& state, const QDateTime& at) {
    m_isStalled = state.kind == MeetingCaptureState::Kind::stalled;
    switch (state.kind) {
    case MeetingCaptureState::Kind::paused:
        m_isPaused = true;
        m_pauseReason = state.reason;
        if (!m_pauseBeganAt)
            m_pauseBeganAt = at;
        break;
    case MeetingCaptureState::Kind::failed:
        closePause(at);
        if (m_state.kind == NoteTakerState::Kind::recording)
            m_state = NoteTakerState::failed(state.message);
        // A broken capture delivers nothing more: finish the meeting with what it has.
        if (m_meeting) {
            rurezLog(u"note-taker: capture failed \u2014 finishing"_s);
            QMetaObject::invokeMethod(
                this, [this] { finishInBackground(); }, Qt::QueuedConnection);
        }
        break;
    case MeetingCaptureState::Kind::idle:
    case MeetingCaptureState::Kind::recording:
        closePause(at);
        break;
    case MeetingCaptureState::Kind::stalled:
        break;
    }
    if (m_meeting)
        m_meeting->chunker->setPaused(m_isPaused);
}

void NoteTakerService::closePause(const QDateTime& now) {
    if (m_pauseBeganAt) {
        m_pausedAccum += double(m_pauseBeganAt->msecsTo(now)) / 1000.0;
        m_pauseBeganAt.reset();
    }
    m_isPaused = false;
    m_pauseReason.reset();
}

void NoteTakerService::resumeCapturing() {
    if (m_meeting)
        m_meeting->capture->resume();
}

void NoteTakerService::pauseCapturing() {
    if (m_meeting)
        m_meeting->capture->pause(MeetingPauseReason::manual);
}

NoteTakerProgress NoteTakerService::progress(const QDateTime& now) const {
    NoteTakerProgress progress;
    progress.state = m_state;
    if (m_record) {
        double paused = m_pausedAccum;
        if (m_pauseBeganAt)
            paused += double(m_pauseBeganAt->msecsTo(now)) / 1000.0;
        const double elapsed = double(m_record->startedAt.msecsTo(now)) / 1000.0 - paused;
        progress.elapsedSeconds = elapsed > 0 ? elapsed : 0;
    }
    progress.isStalled = m_isStalled;
    progress.isTabMismatched = m_isTabMismatched;
    progress.isPaused = m_isPaused;
    progress.pauseReason = m_pauseReason;
    return progress;
}

// ---- ending ------------------------------------------------------------------------------------

QCoro::Task<void> NoteTakerService::stopCapturing(bool discard) {
    if (!m_meeting)
        co_return;
    const QPointer<NoteTakerService> self(this);
    const std::shared_ptr<Meeting> meeting = std::exchange(m_meeting, nullptr);
    m_hardCap.reset();
    m_stopInFlight = true;
    meeting->capture->stop(); // no audio or frame after this
    const std::shared_ptr<Flow> flow = meeting->flow;
    if (discard) {
        flow->discarding = true;
        flow->cancel.cancel();
        meeting->stream.cancel();
    } else {
        // The last chunk is encoded off the GUI thread.
        AudioChunker* const chunker = meeting->chunker.get();
        co_await QtConcurrent::run([chunker] { chunker->finish(); });
        if (!self) {
            meeting->stream.cancel(); // the consumer ends too
            co_return;
        }
        drain(*meeting);
        meeting->stream.finish();
    }
    if (meeting->consumer)
        co_await std::move(*meeting->consumer);
    if (!self)
        co_return;
    if (discard)
        discardMeeting(flow->recordID);
    else
        co_await finishMeeting(self, flow->recordID, m_clock.now());
    if (self)
        m_stopInFlight = false;
}

void NoteTakerService::finishInBackground() {
    m_background = stopQuietly(QPointer<NoteTakerService>(this));
}

QCoro::Task<void> NoteTakerService::stopQuietly(QPointer<NoteTakerService> self) {
    try {
        if (self)
            co_await self->stopCapturing(false);
    } catch (...) {
        rurezLog(u"note-taker: finishing failed"_s, describeException(std::current_exception()));
    }
}

QCoro::Task<std::optional<MeetingRecord>> NoteTakerService::finishMeeting(QPointer<NoteTakerService> self,
                                                                          QUuid recordID, QDateTime now) {
    if (!self || !self->m_record || self->m_record->id != recordID)
        co_return std::nullopt;
    {
        const MeetingRecord::Status status = self->m_record->status;
        if (status != MeetingRecord::Status::recording && status != MeetingRecord::Status::processing)
            co_return self->m_record;
    }
    self->closePause(now);
    const double seconds = double(self->m_record->startedAt.msecsTo(now)) / 1000.0 - self->m_pausedAccum;
    self->m_record->durationSeconds = seconds > 0 ? qint64(seconds) : 0;
    self->m_record->status = MeetingRecord::Status::processing;
    self->save();

    const bool usable = std::any_of(self->m_record->chunkNotes.cbegin(), self->m_record->chunkNotes.cend(),
                                    [](const ChunkNote& note) { return !note.failed; });
    if (!usable) {
        self->m_record->status = MeetingRecord::Status::failed;
        self->m_state = NoteTakerState::failed(u"no usable audio chunks"_s);
        self->save();
    } else {
        const int n = int(self->m_record->chunkNotes.size());
        self->m_state = NoteTakerState::processing(n, n);
        const std::shared_ptr<NotesBackend> backend = self->m_backend;
        std::exception_ptr failure;
        std::optional<NotesResponse> response;
        try {
            response =
                co_await backend->complete(makeMergeRequest(self->m_record->chunkNotes), CancelToken());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !self->m_record || self->m_record->id != recordID)
            co_return std::nullopt;
        if (response) {
            self->m_record->finalNotes = renderMergedNotes(response->text);
            if (self->m_record->finalNotes) {
                self->m_record->status = MeetingRecord::Status::done;
            } else {
                self->m_record->status = MeetingRecord::Status::failed;
                self->m_state = NoteTakerState::failed(u"merge returned no notes"_s);
            }
        } else {
            rurezLog(u"note-taker: merge failed"_s, describeException(failure));
            self->m_record->status = MeetingRecord::Status::failed;
            self->m_state = NoteTakerState::failed(describeException(failure));
        }
        self->save();
        if (self->m_record->status == MeetingRecord::Status::done)
            self->m_state = NoteTakerState::done();
    }
    self->m_isStalled = false;
    self->m_isTabMismatched = false;

    // The meeting is finished: a new one may start while the librarian reads its notes.
    self->m_stopInFlight = false;
    const MeetingRecord finished = *self->m_record;
    const QPointer<LibrarianService> librarian = self->m_librarian;
    if (finished.finalNotes && !finished.finalNotes->trimmed().isEmpty() && librarian)
        co_await librarian->ingestMeetingNotes(finished);
    co_return finished;
}

void NoteTakerService::discardMeeting(const QUuid& recordID) {
    if (m_record && m_record->id == recordID) {
        if (m_store)
            m_store->remove(m_record->id);
        m_record.reset();
    }
    m_pendingFrames.clear();
    m_state = NoteTakerState::idle();
    m_isStalled = false;
    m_isTabMismatched = false;
    m_isPaused = false;
    m_pauseReason.reset();
    m_pauseBeganAt.reset();
    m_pausedAccum = 0;
}

void NoteTakerService::save() {
    if (m_store && m_record)
        m_store->save(*m_record);
}

} // namespace wobblefen
