#include "ui/setup/SetupRolesStep.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace wobblefen {

SetupRolesStep::SetupRolesStep(SetupCoordinator& coordinator, std::function<QSet<AssistantRole>()> roles,
                               std::function<void(AssistantRole, bool)> setRole, QWidget* parent)
    : SetupStepPage(coordinator, 16, parent), m_roles(std::move(roles)), m_setRole(std::move(setRole)) {
    column()->addWidget(
        text(QStringLiteral("Choose your companion's jobs"), RevizUvera::onBackground(), title2Font(), this));
    column()->addWidget(
        text(QStringLiteral("Optional \u2014 leave it off for a plain companion. You can change "
                            "this later in Settings."),
             RevizUvera::onBackgroundSoft(), bodyFont(), this));

    const QSet<AssistantRole> chosen = m_roles();
    for (AssistantRole role : userSelectableRoles()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* label = new QVBoxLayout;
        label->setSpacing(4);
        label->addWidget(text(displayName(role), RevizUvera::onBackground(), headlineFont(), this));
        label->addWidget(text(tagline(role), RevizUvera::onBackgroundSoft(), calloutFont(), this));
        row->addLayout(label, 1);
        auto* toggle = new ToggleSwitch(QString(), this);
        toggle->setObjectName(QStringLiteral("roleToggle_") + enumName(role));
        toggle->setAccessibleName(displayName(role));
        toggle->setOn(chosen.contains(role));
        connect(toggle, &QAbstractButton::clicked, this, [this, role, toggle] {
            m_setRole(role, !toggle->isOn());
            sync();
        });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        column()->addLayout(row);
        m_toggles.insert(role, toggle);
    }
}

void SetupRolesStep::sync() {
    const QSet<AssistantRole> chosen = m_roles();
    for (auto it = m_toggles.cbegin(); it != m_toggles.cend(); ++it)
        it.value()->setOn(chosen.contains(it.key()));
}

} // namespace wobblefen
