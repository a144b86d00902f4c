#pragma once

#include <QByteArray>

namespace wobblefen {

// A meeting frame worth sending: its time in recorded seconds and the frame as JPEG.
struct KeptFrame {
    double seconds = 0;
    QByteArray jpegData;

    bool operator==(const KeptFrame&) const = default;
};

} // namespace wobblefen
