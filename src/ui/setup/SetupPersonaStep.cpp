#include "ui/setup/SetupPersonaStep.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/settings/SelectableCard.h"

#include <QVBoxLayout>

namespace wobblefen {

QList<CompanionPersona> allPersonas() {
    QList<CompanionPersona> personas;
    for (const auto& [persona, name] : EnumNames<CompanionPersona>::names)
        personas.append(persona);
    return personas;
}

SetupPersonaStep::SetupPersonaStep(SetupCoordinator& coordinator, std::function<CompanionPersona()> persona,
                                   std::function<void(CompanionPersona)> choose, QWidget* parent)
    : SetupStepPage(coordinator, 16, parent), m_persona(std::move(persona)), m_choose(std::move(choose)) {
    column()->addWidget(text(QStringLiteral("Choose your companion's personality"),
                             RevizUvera::onBackground(), title2Font(), this));
    column()->addWidget(
        text(QStringLiteral("This is how it talks, not what it does \u2014 the jobs above stay the "
                            "same either way. You can change it later in Settings, and it never "
                            "affects what's remembered."),
             RevizUvera::onBackgroundSoft(), bodyFont(), this));

    const CompanionPersona chosen = m_persona();
    for (CompanionPersona each : allPersonas()) {
        auto* card = new SelectableCard(
            each == chosen, displayName(each), tagline(each), sampleLine(each),
            [this, each] {
                m_choose(each);
                sync();
            },
            this);
        card->setObjectName(QStringLiteral("personaCard_") + enumName(each));
        column()->addWidget(card);
        m_cards.insert(each, card);
    }
}

void SetupPersonaStep::sync() {
    const CompanionPersona chosen = m_persona();
    for (auto it = m_cards.cbegin(); it != m_cards.cend(); ++it)
        it.value()->setSelected(it.key() == chosen);
}

} // namespace wobblefen
