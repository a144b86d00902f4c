#pragma once

#include "ui/settings/MainWindowView.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace wobblefen {

class DesktopTheme;

// The settings window: built with its root the first time it is asked for, then only hidden by
// its close button and shown again, with the state of its pages, by later calls.
class SettingsWindow final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kContentSize{780, 580};
    static inline const QString kTitle = QStringLiteral("Wobblefen Settings");

    // `theme` may be null (no appearance is given); `themePreference` reads the settings' raw
    // preference when the window is made.
    SettingsWindow(MainWindowInputs inputs, DesktopTheme* theme, std::function<QString()> themePreference,
                   QObject* parent = nullptr);
    ~SettingsWindow() override;

    // Opens the window, or brings it forward (restoring it when minimised), and activates it.
    void showMainWindow();
    // The window's root; null until the first showMainWindow().
    MainWindowView* mainWindow() const { return m_window.get(); }

private:
    MainWindowInputs m_inputs;
    QPointer<DesktopTheme> m_theme;
    std::function<QString()> m_themePreference;
    std::unique_ptr<MainWindowView> m_window;
};

} // namespace wobblefen
