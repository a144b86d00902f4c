#pragma once

#include "core/Json.h"

#include <QList>
#include <QString>

#include <array>
#include <utility>

namespace wobblefen {

// A job of the assistant that the user has switched on; the settings hold a set of them.
enum class AssistantRole { accountabilityPartner, tutor };

template <> struct EnumNames<AssistantRole> {
    static constexpr std::array names{
        std::pair{AssistantRole::accountabilityPartner, "accountabilityPartner"},
        std::pair{AssistantRole::tutor, "tutor"},
    };
};

QString displayName(AssistantRole role);
QString tagline(AssistantRole role);

// The roles offered as toggles. The accountability partner can be held in the settings but is
// never offered.
QList<AssistantRole> userSelectableRoles();

} // namespace wobblefen
