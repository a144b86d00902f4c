// The chat panel and the settings window of the shell: both are built on first use and then only
// shown and hidden.
#include "app/VovDelegate.h"

#include "coordinator/VovCoordinator.h"
#include "core/Scheduler.h"
#include "records/SettingsStore.h"
#include "ui/chat/ChatPanel.h"
#include "ui/chat/CoordinatorPanelSource.h"
#include "ui/chat/RurezDocking.h"
#include "ui/pet/RurezWindow.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QGuiApplication>

namespace wobblefen {

ChatPanelController& VovDelegate::ensureChatPanel() {
    if (!m_chatPanel) {
        ensureWindowIcon();
        m_panelSource = std::make_unique<CoordinatorPanelSource>(*m_coordinator);
        m_panelScheduler = std::make_shared<QtScheduler>();
        ChatPanelController::Shell shell;
        shell.petWindow = m_window;
        shell.appearance = m_themePreference.appearance();
        // A Wayland compositor places windows itself and ignores the position asked for.
        shell.placesWindows = !QGuiApplication::platformName().startsWith(u"wayland");
        m_chatPanel =
            std::make_unique<ChatPanelController>(*m_coordinator, *m_panelSource, *m_deps.animationClock,
                                                  m_panelScheduler, std::move(shell), m_docking.get());
        // The panel tells, the shell acts: a minimised pet comes back before the panel opens.
        connect(m_chatPanel.get(), &ChatPanelController::opening, this, [this] {
            if (isPetMinimized())
                showPet();
        });
        connect(m_chatPanel.get(), &ChatPanelController::settingsRequested, this,
                &VovDelegate::showMainWindow);
        connect(m_chatPanel.get(), &ChatPanelController::petRurezRequested, this, &VovDelegate::petRurez);
    }
    return *m_chatPanel;
}

void VovDelegate::showChatOverlay() {
    if (m_coordinator)
        ensureChatPanel().showChatOverlay();
}

void VovDelegate::toggleChatOverlay() {
    if (m_coordinator)
        ensureChatPanel().toggleChatOverlay();
}

void VovDelegate::dismissChatOverlay() {
    if (m_chatPanel)
        m_chatPanel->dismissChatOverlay();
}

void VovDelegate::showMainWindow() {
    if (!m_coordinator)
        return;
    if (!m_settingsWindow) {
        ensureWindowIcon();
        QPointer<VovDelegate> self(this);
        MainWindowInputs inputs;
        inputs.accentChoice = [self] {
            return self && self->m_coordinator ? self->m_coordinator->settings().settings().accentChoice
                                               : QString();
        };
        inputs.makeSettingsView = [self](QWidget* root) -> QWidget* {
            if (!self || !self->m_coordinator)
                return nullptr;
            SettingsViewServices services;
            services.loginItems = self->m_deps.loginItems;
            return new SettingsView(*self->m_coordinator, std::move(services), root);
        };
        m_settingsWindow = std::make_unique<SettingsWindow>(std::move(inputs), m_theme.get(), [self] {
            return self ? self->m_themePreference.rawValue() : QString();
        });
    }
    m_settingsWindow->showMainWindow();
    if (MainWindowView* window = m_settingsWindow->mainWindow())
        connect(&m_coordinator->settings(), &SettingsStore::changed, window, &MainWindowView::settingsChanged,
                Qt::UniqueConnection);
}

} // namespace wobblefen
