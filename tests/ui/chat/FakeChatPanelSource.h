#pragma once

#include "core/Async.h"
#include "ui/chat/ChatPanelSource.h"

#include <QList>

namespace wobblefen::test {

// A chat panel source that publishes what the test sets and records every operation asked of it.
// With `holdOperations` set, the meeting operations and the availability check wait until
// release() is called.
class FakeChatPanelSource final : public ChatPanelSource {
public:
    QString accent = QStringLiteral("coral");
    PanelNotesProgress progress;
    std::optional<QString> notesUnavailable;
    Availability availability;
    // What the next availability checks find.
    Availability foundAvailability;
    // What the next starts fail with.
    std::optional<MeetingStartFailure> startFailure;
    bool holdOperations = false;

    QList<CaptureTarget> starts;
    QList<bool> stops; // the discard flags
    int resumes = 0;
    int availabilityChecks = 0;
    int briefings = 0;
    int running = 0; // operations now waiting

    void setAccent(QString value) {
        accent = std::move(value);
        Q_EMIT accentChoiceChanged();
    }
    void publish(PanelNotesProgress value) {
        progress = value;
        Q_EMIT notesProgressChanged();
    }
    void release() { m_release.notify(); }

    QString accentChoice() const override { return accent; }
    PanelNotesProgress notesProgress() const override { return progress; }
    std::optional<QString> meetingNotesUnavailable() const override { return notesUnavailable; }
    Availability meetingTargetAvailability() const override { return availability; }
    void setMeetingTargetAvailability(Availability value) override {
        availability = std::move(value);
        Q_EMIT meetingTargetAvailabilityChanged();
    }
    QCoro::Task<Availability> targetAvailability() override {
        ++availabilityChecks;
        co_await hold();
        Availability found = foundAvailability; // a copy: co_return moves from what it is given
        co_return found;
    }
    QCoro::Task<std::optional<MeetingStartFailure>> startMeetingNotes(CaptureTarget target) override {
        starts << target;
        co_await hold();
        std::optional<MeetingStartFailure> failure = startFailure;
        co_return failure;
    }
    QCoro::Task<void> stopMeetingNotes(bool discard) override {
        stops << discard;
        co_await hold();
    }
    QCoro::Task<void> resumeMeetingNotes() override {
        ++resumes;
        co_await hold();
    }
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime) override {
        ++briefings;
        co_await hold();
    }

private:
    QCoro::Task<void> hold() {
        if (!holdOperations)
            co_return;
        ++running;
        co_await m_release.wait();
        --running;
    }

    AsyncNotifier m_release;
};

} // namespace wobblefen::test
