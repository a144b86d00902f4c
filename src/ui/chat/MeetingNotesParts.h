#pragma once

#include "ui/chat/ChatPanelSource.h"
#include "ui/kit/DormFonts.h"

#include <QFont>

namespace wobblefen::MeetingNotesParts {

// What the meeting-notes controls' files (MeetingNotesButton.cpp, MeetingStartPopover.cpp,
// MeetingNotesStatusStrip.cpp) share: the caption font and the states of the notes' progress.

inline QFont captionFont(QFont::Weight weight = QFont::Normal) {
    return DormFonts::system(11, weight);
}

inline bool isRecording(const PanelNotesProgress& progress) {
    return progress.state == PanelNotesProgress::State::recording;
}

inline bool isProcessing(const PanelNotesProgress& progress) {
    return progress.state == PanelNotesProgress::State::processing;
}

} // namespace wobblefen::MeetingNotesParts
