#pragma once

#include "records/CompanionPersona.h"
#include "ui/setup/SetupStepPage.h"

#include <QHash>

#include <functional>

namespace wobblefen {

class SelectableCard;

// The third step: one card per persona, the assistant's persona selected. A press is reported at
// once; the assistant moves the selection and saves it.
class SetupPersonaStep final : public SetupStepPage {
    Q_OBJECT
public:
    SetupPersonaStep(SetupCoordinator& coordinator, std::function<CompanionPersona()> persona,
                     std::function<void(CompanionPersona)> choose, QWidget* parent = nullptr);

    void sync() override;
    SelectableCard* card(CompanionPersona persona) const { return m_cards.value(persona); }

private:
    std::function<CompanionPersona()> m_persona;
    std::function<void(CompanionPersona)> m_choose;
    QHash<CompanionPersona, SelectableCard*> m_cards;
};

// Every persona in the order of its cards.
QList<CompanionPersona> allPersonas();

} // namespace wobblefen
