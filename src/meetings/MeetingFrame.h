#pragma once

#include <QImage>

namespace wobblefen {

// A recorded frame and its time in the recording, paused time left out.
struct MeetingFrame {
    QImage image;
    double seconds = 0;
};

} // namespace wobblefen
