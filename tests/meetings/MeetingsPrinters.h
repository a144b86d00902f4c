#pragma once

#include "meetings/ChunkWindow.h"

#include <ostream>

namespace wobblefen {

inline void PrintTo(const ChunkWindow& w, std::ostream* os) {
    *os << "(" << w.index << ", " << w.startSeconds << ", " << w.endSeconds << ")";
}

} // namespace wobblefen
