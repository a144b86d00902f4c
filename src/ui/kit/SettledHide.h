#pragma once

#include <functional>

class QWidget;

namespace wobblefen {

// Hides a top-level window. On Wayland the toolkit destroys a window's pending frame callback as the
// window hides, while its own frame thread may be destroying the same callback as it arrives, which
// aborts the program; there the window stops drawing first and hides once its last frame has surely
// come back. `wanted` is asked again then (the window may have been shown meanwhile); `hidden` runs
// after the hide. Elsewhere the window hides at once.
void hideOnceSettled(QWidget* window, std::function<bool()> wanted = {}, std::function<void()> hidden = {});

} // namespace wobblefen
