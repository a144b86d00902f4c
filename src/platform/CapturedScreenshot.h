#pragma once

#include <QByteArray>
#include <QString>

namespace wobblefen {

// One screenshot: the JPEG (longer side at most 1568 pixels) and a short text naming what was
// captured.
struct CapturedScreenshot {
    QByteArray jpegData;
    QString description;

    bool operator==(const CapturedScreenshot&) const = default;
};

} // namespace wobblefen
