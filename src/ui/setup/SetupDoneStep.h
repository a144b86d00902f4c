#pragma once

#include "records/AssistantRole.h"
#include "ui/setup/SetupStepPage.h"

#include <QSet>

namespace wobblefen {

class KitLabel;

// The roles in the order accountability partner, tutor, by display name and joined with " + ";
// "None — plain companion" when the set holds neither.
QString rolesRecap(const QSet<AssistantRole>& roles);

// The last step: a recap of the saved setup, the global shortcuts and where the companion lives.
// It has no controls of its own.
class SetupDoneStep final : public SetupStepPage {
    Q_OBJECT
public:
    explicit SetupDoneStep(SetupCoordinator& coordinator, QWidget* parent = nullptr);

    void sync() override;

    KitLabel* rolesValue() const { return m_roles; }
    KitLabel* personaValue() const { return m_persona; }
    KitLabel* accountValue() const { return m_account; }
    KitLabel* screenValue() const { return m_screen; }

private:
    KitLabel* m_roles = nullptr;
    KitLabel* m_persona = nullptr;
    KitLabel* m_account = nullptr;
    KitLabel* m_screen = nullptr;
};

} // namespace wobblefen
