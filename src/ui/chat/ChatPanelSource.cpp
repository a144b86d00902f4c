#include "ui/chat/ChatPanelSource.h"

#include <cmath>

namespace wobblefen {

QString meetingClockText(double seconds) {
    const double whole = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    const qint64 total = whole > 0 ? qint64(whole) : 0;
    return QStringLiteral("%1:%2")
        .arg(total / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace wobblefen
