#pragma once

#include "ui/kit/AccentChoice.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace wobblefen {

// What the settings window is given by the application.
struct MainWindowInputs {
    // The settings' accent choice as it stands (a raw value such as "coral"); read at every rebuild.
    std::function<QString()> accentChoice;
    // Builds the settings screens (the sidebar and its pages) as a child of the given root.
    std::function<QWidget*(QWidget* root)> makeSettingsView;
};

// The root of the settings window: it holds the settings screens and hands everything inside them
// the user's accent, which follows a change of the settings at once. It sets no appearance of its
// own; the window's appearance comes from the theme preference.
class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{780, 560};

    explicit MainWindowView(MainWindowInputs inputs, QWidget* parent = nullptr);

    // The accent named by the settings, coral when the name is no accent.
    AccentChoice accent() const { return m_accent; }
    QWidget* settingsView() const { return m_settingsView; }

public Q_SLOTS:
    // The settings were published again: the accent is looked up afresh.
    void settingsChanged();

private:
    MainWindowInputs m_inputs;
    AccentChoice m_accent = AccentChoice::Coral;
    bool m_accentSet = false;
    QWidget* m_settingsView = nullptr;
};

} // namespace wobblefen
