#pragma once

#include <QTimeZone>

namespace wobblefen {

// The desktop's time zone. Looking it up reads the zone files every time, and every poll asks
// for it: the answer is kept for a minute, so a zone changed in the desktop's settings shows
// within one (a change of the TZ variable at once).
QTimeZone systemZone();

} // namespace wobblefen
