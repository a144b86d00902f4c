#pragma once

#include "core/Json.h"

#include <array>
#include <utility>

namespace wobblefen {

// Which half of the calendar store an access question concerns.
enum class CalendarEntity { events, reminders };

template <> struct EnumNames<CalendarEntity> {
    static constexpr std::array names{
        std::pair{CalendarEntity::events, "events"},
        std::pair{CalendarEntity::reminders, "reminders"},
    };
};

} // namespace wobblefen
