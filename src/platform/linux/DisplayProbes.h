#pragma once

#include <QString>

#include <chrono>

namespace wobblefen {

// How long a display has to answer. A display that accepts the connection and says nothing within
// it (a stopped X server, a compositor that hangs) counts as not answering.
inline constexpr std::chrono::milliseconds kDisplayProbeDeadline{3000};

// Whether an X server answers on the display `name` (as DISPLAY gives it; empty: the library's
// default): a connection is opened and closed again.
bool x11DisplayAnswers(const QString& name, std::chrono::milliseconds deadline = kDisplayProbeDeadline);

// Whether a Wayland compositor answers on the socket at `path`: it completes one round trip.
bool waylandSocketAnswers(const QString& path, std::chrono::milliseconds deadline = kDisplayProbeDeadline);

} // namespace wobblefen
