#include "ui/settings/SettingsWindow.h"

#include "ui/kit/DesktopTheme.h"
#include "ui/kit/ThemePreference.h"

namespace wobblefen {

SettingsWindow::SettingsWindow(MainWindowInputs inputs, DesktopTheme* theme,
                               std::function<QString()> themePreference, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_theme(theme),
      m_themePreference(std::move(themePreference)) {}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::showMainWindow() {
    if (!m_window) {
        m_window = std::make_unique<MainWindowView>(m_inputs);
        m_window->setWindowTitle(kTitle);
        // A normal window: titled, closable, minimisable and resizable. Closing only hides it.
        m_window->setWindowFlags(Qt::Window);
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_window->resize(kContentSize);
        if (m_theme)
            m_theme->apply(m_window.get(),
                           ThemePreference::forID(m_themePreference ? m_themePreference() : QString()));
    }
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace wobblefen
