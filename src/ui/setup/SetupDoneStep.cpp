#include "ui/setup/SetupDoneStep.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampLabel.h"
#include "ui/setup/SetupAccountStep.h"
#include "ui/setup/SetupCoordinator.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace wobblefen {

QString rolesRecap(const QSet<AssistantRole>& roles) {
    QStringList names;
    for (AssistantRole role : {AssistantRole::accountabilityPartner, AssistantRole::tutor})
        if (roles.contains(role))
            names.append(displayName(role));
    if (names.isEmpty())
        return QStringLiteral("None \u2014 plain companion");
    return names.join(QStringLiteral(" + "));
}

namespace {

QWidget* cardColumn(int spacing, QVBoxLayout*& layout) {
    auto* content = new QWidget;
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return content;
}

} // namespace

SetupDoneStep::SetupDoneStep(SetupCoordinator& coordinator, QWidget* parent)
    : SetupStepPage(coordinator, 16, parent) {
    column()->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("You're all set"),
                                    RevizUvera::onBackground(), title2Font(), this, 20));

    QVBoxLayout* recap = nullptr;
    QWidget* recapContent = cardColumn(8, recap);
    recap->addWidget(
        new StampLabel(QStringLiteral("Your setup").toUpper(), RevizUvera::inkSoft(), 10, recapContent));
    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(16);
    rows->setVerticalSpacing(8);
    rows->setColumnStretch(1, 1);
    const auto addRow = [&](const QString& label, const QString& name) {
        const int row = rows->rowCount();
        rows->addWidget(new KitLabel(label, RevizUvera::ink(), calloutFont(), recapContent), row, 0,
                        Qt::AlignLeft | Qt::AlignTop);
        auto* value = text(QString(), RevizUvera::inkSoft(), calloutFont(), recapContent);
        value->setObjectName(name);
        value->setAlignment(Qt::AlignRight | Qt::AlignTop);
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        // A long unbroken address may not widen the step past the window; it is cut instead.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rows->addWidget(value, row, 1);
        return value;
    };
    m_roles = addRow(QStringLiteral("Roles"), QStringLiteral("setupRecapRoles"));
    m_persona = addRow(QStringLiteral("Personality"), QStringLiteral("setupRecapPersona"));
    m_account = addRow(QStringLiteral("Account"), QStringLiteral("setupRecapAccount"));
    m_screen = addRow(QStringLiteral("Screen vision"), QStringLiteral("setupRecapScreen"));
    recap->addLayout(rows);
    auto* recapCard = new PaperCard(14, RevizUvera::paperWhite(), recapContent, this);
    recapCard->setObjectName(QStringLiteral("setupRecapCard"));
    column()->addWidget(recapCard);

    QVBoxLayout* shortcuts = nullptr;
    QWidget* shortcutsContent = cardColumn(6, shortcuts);
    shortcuts->addWidget(new StampLabel(QStringLiteral("Handy shortcuts").toUpper(), RevizUvera::inkSoft(),
                                        10, shortcutsContent));
    shortcuts->addWidget(symbolLabel(QStringLiteral("keyboard"),
                                     QStringLiteral("Super+Shift+K \u2014 chat with your wobbler"),
                                     RevizUvera::ink(), calloutFont(), shortcutsContent));
    shortcuts->addWidget(symbolLabel(QStringLiteral("camera.viewfinder"),
                                     QStringLiteral("Super+Shift+L \u2014 look at my screen"),
                                     RevizUvera::ink(), calloutFont(), shortcutsContent));
    auto* shortcutsCard = new PaperCard(14, RevizUvera::paperWhite(), shortcutsContent, this);
    shortcutsCard->setObjectName(QStringLiteral("setupShortcutsCard"));
    column()->addWidget(shortcutsCard);

    column()->addWidget(
        text(QStringLiteral("The rurez lives in your tray and on your desktop. Click it any time "
                            "to talk."),
             RevizUvera::onBackgroundSoft(), calloutFont(), this));
    sync();
}

void SetupDoneStep::sync() {
    const VovSettings settings = coordinator().settingsSnapshot();
    m_roles->setText(rolesRecap(settings.roles));
    m_persona->setText(displayName(settings.companionPersona));
    const AuthState account = coordinator().authStatus();
    m_account->setText(account.isSignedIn()
                           ? SetupAccountStep::signedInText(account)
                           : QStringLiteral("Not signed in \u2014 optional, any time in Settings"));
    m_screen->setText(coordinator().screenCaptureGranted()
                          ? QStringLiteral("Enabled")
                          : QStringLiteral("Not enabled \u2014 you can turn it on later in Settings"));
}

} // namespace wobblefen
