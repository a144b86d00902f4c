#include "ui/setup/SetupWelcomeStep.h"

#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StickyNoteView.h"
#include "ui/settings/MascotPreviewView.h"
#include "ui/setup/SetupCoordinator.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace wobblefen {

SetupWelcomeStep::SetupWelcomeStep(SetupCoordinator& coordinator, QWidget* parent)
    : SetupStepPage(coordinator, 20, parent) {
    const VovSettings settings = coordinator.settingsSnapshot();

    auto* mascotRow = new QHBoxLayout;
    mascotRow->setContentsMargins(0, 24, 0, 0);
    mascotRow->setSpacing(20);
    mascotRow->addStretch();
    m_preview = new MascotPreviewView(settings.mascot, settings.mascotColorScheme, coordinator.memeLibrary(),
                                      coordinator.clock(), this);
    m_preview->setObjectName(QStringLiteral("setupMascotPreview"));
    mascotRow->addWidget(m_preview, 0, Qt::AlignTop);
    auto* noteColumn = new QVBoxLayout;
    noteColumn->setContentsMargins(0, 30, 0, 0);
    auto* note =
        new StickyNoteView(QStringLiteral("hi! i'm your wobbler \u2014"),
                           QStringLiteral("i remember things, so you don't have to re-tell me."), -1.5, this);
    note->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    noteColumn->addWidget(note);
    mascotRow->addLayout(noteColumn);
    mascotRow->addStretch();
    column()->addLayout(mascotRow);

    column()->addWidget(
        text(QStringLiteral("Welcome to Wobblefen"), RevizUvera::onBackground(), titleFont(), this));
    column()->addWidget(
        text(QStringLiteral("A private companion that lives on this computer. Setup walks you "
                            "through two things:"),
             RevizUvera::onBackgroundSoft(), bodyFont(), this));

    auto* list = new QVBoxLayout;
    list->setSpacing(10);
    list->addWidget(symbolLabel(QStringLiteral("person.crop.circle"),
                                QStringLiteral("An optional sign-in \u2014 identifies you to Wobblefen cloud "
                                               "(Apple or Google, no passwords)."),
                                RevizUvera::onBackground(), calloutFont(), this));
    list->addWidget(
        symbolLabel(QStringLiteral("camera.viewfinder"),
                    QStringLiteral("One system permission for screen vision \u2014 used only when you "
                                   "explicitly ask your wobbler to look."),
                    RevizUvera::onBackground(), calloutFont(), this));
    column()->addLayout(list);

    column()->addWidget(
        text(QStringLiteral("All memory stays on this computer as plain JSON. The only thing that "
                            "ever leaves the device is what you send to Wobblefen cloud when you "
                            "chat."),
             RevizUvera::onBackgroundSoft(), calloutFont(), this));
}

void SetupWelcomeStep::sync() {
    const VovSettings settings = coordinator().settingsSnapshot();
    m_preview->setMascot(settings.mascot, settings.mascotColorScheme);
}

} // namespace wobblefen
