#pragma once

#include "meetings/MeetingRecord.h"

#include <QWidget>

#include <functional>

namespace wobblefen {

// The chat panel's card for a meeting that has just finished with notes: its title and start
// time, "View notes" and a dismiss button. The panel decides what both do.
class MeetingNotesCard : public QWidget {
    Q_OBJECT
public:
    // Kept clear at the card's trailing edge, as the assistant's side of the conversation.
    static constexpr int kTrailingClearance = 64;

    MeetingNotesCard(const MeetingRecord& record, std::function<void()> onView,
                     std::function<void()> onDismiss, QWidget* parent = nullptr);

    const MeetingRecord& record() const { return m_record; }

private:
    MeetingRecord m_record;
    std::function<void()> m_onView;
    std::function<void()> m_onDismiss;
};

} // namespace wobblefen
