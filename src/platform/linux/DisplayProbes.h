#pragma once

#include <QString>

namespace wobblefen {

// Whether an X server answers on the display `name` (as DISPLAY gives it; empty: the library's
// default): a connection is opened and closed again.
bool x11DisplayAnswers(const QString& name);

// Whether a Wayland compositor listens on the socket at `path`.
bool waylandSocketAnswers(const QString& path);

} // namespace wobblefen
