#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// Where a meeting recording takes its picture and sound from.
enum class CaptureTarget { zoomMeeting, youtubeTab };

template <> struct EnumNames<CaptureTarget> {
    static constexpr std::array names{std::pair{CaptureTarget::zoomMeeting, "zoom"},
                                      std::pair{CaptureTarget::youtubeTab, "youtube"}};
};

} // namespace wobblefen
