#pragma once

#include <QHashFunctions>

namespace wobblefen {

// The lane a chat request went to: it chooses the usage counter's lane, and native tools can be
// switched off per lane.
enum class UsageLane { main, vision };

inline size_t qHash(UsageLane lane, size_t seed = 0) {
    return ::qHash(int(lane), seed);
}

} // namespace wobblefen
