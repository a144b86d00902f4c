#pragma once

#include "ui/chat/ChatPanelSource.h"

#include <QPointer>

namespace wobblefen {

class VovCoordinator;

// The chat panel's source over the coordinator: the accent from its published settings, and the
// meeting note taker's published state and operations.
class CoordinatorPanelSource final : public ChatPanelSource {
    Q_OBJECT
public:
    explicit CoordinatorPanelSource(VovCoordinator& coordinator, QObject* parent = nullptr);

    // Re-reads the published settings; runs at each republication.
    void refresh();

    QString accentChoice() const override { return m_accent; }
    PanelNotesProgress notesProgress() const override;
    std::optional<QString> meetingNotesUnavailable() const override;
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
