#pragma once

#include "ui/chat/ChatPanelSource.h"

#include <QPointer>

namespace wobblefen {

class VovCoordinator;

// The chat panel's source over the coordinator as it stands: the accent from its published
// settings. The
// coordinator does not publish the meeting note taker or the daily briefing yet, so meeting notes
// read as unavailable (the header shows no meeting button) and the briefing request does nothing;
// their members follow the coordinator's operations once it has them.
class CoordinatorPanelSource final : public ChatPanelSource {
    Q_OBJECT
public:
    explicit CoordinatorPanelSource(VovCoordinator& coordinator, QObject* parent = nullptr);

    // Re-reads the published settings; runs at each republication.
    void refresh();

    QString accentChoice() const override { return m_accent; }
    bool meetingNotesAvailable() const override { return false; }
    PanelNotesProgress notesProgress() const override { return {}; }
    Availability meetingTargetAvailability() const override { return m_availability; }
    void setMeetingTargetAvailability(Availability availability) override;
    QCoro::Task<Availability> targetAvailability() override;
    QCoro::Task<std::optional<MeetingStartFailure>> startMeetingNotes(CaptureTarget target) override;
    QCoro::Task<void> stopMeetingNotes(bool discard) override;
    QCoro::Task<void> resumeMeetingNotes() override;
    QCoro::Task<void> deliverDailyBriefingIfDue(QDateTime now) override;

private:
    QPointer<VovCoordinator> m_coordinator;
    QString m_accent;
    Availability m_availability;
};

} // namespace wobblefen
