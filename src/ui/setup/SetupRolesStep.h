#pragma once

#include "records/AssistantRole.h"
#include "ui/setup/SetupStepPage.h"

#include <QHash>
#include <QSet>

#include <functional>

namespace wobblefen {

class ToggleSwitch;

// The second step: one switch per role the user may give the companion. The assistant holds the
// chosen roles; the step shows them and reports each flip.
class SetupRolesStep final : public SetupStepPage {
    Q_OBJECT
public:
    SetupRolesStep(SetupCoordinator& coordinator, std::function<QSet<AssistantRole>()> roles,
                   std::function<void(AssistantRole, bool)> setRole, QWidget* parent = nullptr);

    void sync() override;
    ToggleSwitch* toggle(AssistantRole role) const { return m_toggles.value(role); }

private:
    std::function<QSet<AssistantRole>()> m_roles;
    std::function<void(AssistantRole, bool)> m_setRole;
    QHash<AssistantRole, ToggleSwitch*> m_toggles;
};

} // namespace wobblefen
