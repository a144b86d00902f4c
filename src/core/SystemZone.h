#pragma once

#include <QTimeZone>

namespace wobblefen {

// The desktop's time zone. Looking it up reads the zone files every time, and every poll asks
// for it: the answer is kept until a look at the zone files, once a minute, finds one changed, so
// a zone changed in the desktop's settings shows within a minute (a change of the TZ variable at
// once).
QTimeZone systemZone();

} // namespace wobblefen
