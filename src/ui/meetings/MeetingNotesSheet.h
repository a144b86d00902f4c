#pragma once

#include "meetings/MeetingRecord.h"

#include <QDialog>

namespace wobblefen {

// The notes of one meeting, as a window-modal sheet over the window it opens from (open(), never
// exec()); always drawn light. Shows the record it was built with and never changes it.
class MeetingNotesSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{460, 420};
    static constexpr QSize kIdealSize{520, 560};

    explicit MeetingNotesSheet(const MeetingRecord& record, QWidget* parent = nullptr);

    const MeetingRecord& record() const { return m_record; }

    // "Zoom call" or "Browser video" for a known capture target, else the recorded application.
    static QString meetingLabel(const MeetingRecord& record);
    // Whole minutes, halves rounded up, at least one.
    static qint64 minuteCount(const MeetingRecord& record);
    // "Notes from <label> (<minutes> min)"
    static QString title(const MeetingRecord& record);
    // What the sheet says when there are no notes to show.
    static QString emptyMessage(const MeetingRecord& record);
    // "<failed> of <all> chunks failed", or nothing when no chunk failed.
    static std::optional<QString> failedChunksLine(const MeetingRecord& record);

private:
    MeetingRecord m_record;
};

} // namespace wobblefen
