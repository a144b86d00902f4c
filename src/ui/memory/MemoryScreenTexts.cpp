#include "ui/memory/MemoryScreenTexts.h"

#include "core/DisplayDates.h"
#include "core/Json.h"
#include "ui/meetings/MeetingNotesSheet.h"

namespace wobblefen::MemoryScreenTexts {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

} // namespace

QString residentMemoryLine(int tokenEstimate) {
    return QStringLiteral("Resident memory \u2248 ") + QString::number(tokenEstimate) +
           QStringLiteral(" tokens (soft 6000, cap 10000 \u2014 cleanup only under real token pressure)");
}

QString categoryHeader(MemoryCategory category, qsizetype count) {
    return (displayName(category) + QStringLiteral(" (") + QString::number(count) + u')').toUpper();
}

QString noteSourceLabel(MemorySource source) {
    switch (source) {
    case MemorySource::explicitUser:
        return QStringLiteral("you said");
    case MemorySource::systemObserved:
        return QStringLiteral("observed");
    case MemorySource::assistantConfirmed:
        return QStringLiteral("confirmed in chat");
    case MemorySource::librarianSynthesis:
        return QStringLiteral("librarian");
    case MemorySource::meetingNotes:
        return QStringLiteral("meeting notes");
    }
    return {};
}

QString noteCaption(const MemoryNote& note) {
    return enumName(note.kind) + kDot + noteSourceLabel(note.source) + kDot + QStringLiteral("seen ") +
           QString::number(note.observationCount) + QStringLiteral("x") + kDot +
           DisplayDates::abbreviatedDate(note.lastObservedAt);
}

QString patternCaption(const PatternNote& pattern) {
    return QStringLiteral("evidence: ") + QString::number(pattern.evidenceCount) + kDot +
           QStringLiteral("confidence ") + QString::asprintf("%.1f", pattern.confidence) + kDot +
           QStringLiteral("since ") + DisplayDates::abbreviatedDate(pattern.firstObservedAt);
}

QString meetingLine(const MeetingRecord& meeting) {
    return MeetingNotesSheet::meetingLabel(meeting) + kDot +
           QString::number(MeetingNotesSheet::minuteCount(meeting)) + QStringLiteral(" min");
}

QString meetingStatusLabel(MeetingRecord::Status status) {
    return status == MeetingRecord::Status::done ? QStringLiteral("Notes ready") : enumName(status);
}

} // namespace wobblefen::MemoryScreenTexts
