#pragma once

namespace wobblefen {

// The two looks a window can be drawn in. Every two-sided colour picks its side from this.
enum class Appearance { Light, Dark };

} // namespace wobblefen
