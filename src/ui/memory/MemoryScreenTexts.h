#pragma once

#include "meetings/MeetingRecord.h"
#include "records/MemoryCategory.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"

#include <QString>

namespace wobblefen {

// The texts the memory inspector and the memory review sheet make from the published records.
namespace MemoryScreenTexts {

// "Resident memory ≈ <tokens> tokens (soft 6000, cap 10000 — cleanup only under real token
// pressure)": the two figures restate the memory store's, as fixed text.
QString residentMemoryLine(int tokenEstimate);

// The category's name and its note count, upper-cased: "CURRENT CONTEXT (1)".
QString categoryHeader(MemoryCategory category, qsizetype count);

// How a note's source reads in the inspector, lower case: "you said", "confirmed in chat", …
QString noteSourceLabel(MemorySource source);
// "<kind> · <source> · seen <n>x · <date>"
QString noteCaption(const MemoryNote& note);
// "evidence: <n> · confidence <0.0> · since <date>"; the confidence with one decimal and a point
// whatever the locale.
QString patternCaption(const PatternNote& pattern);

// "<source> · <minutes> min": the meeting notes sheet's label and minutes ("Zoom call" or
// "Browser video" for exactly "zoom" or "youtube", else the recorded application; whole minutes,
// halves away from zero, at least 1).
QString meetingLine(const MeetingRecord& meeting);
// The status as the inspector shows it: "Notes ready" once done, else its name.
QString meetingStatusLabel(MeetingRecord::Status status);

} // namespace MemoryScreenTexts

} // namespace wobblefen
