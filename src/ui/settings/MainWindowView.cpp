#include "ui/settings/MainWindowView.h"

#include "ui/kit/ThemeEnvironment.h"

#include <QVBoxLayout>

namespace wobblefen {

MainWindowView::MainWindowView(MainWindowInputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("mainWindowView"));
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_inputs.makeSettingsView)
        m_settingsView = m_inputs.makeSettingsView(this);
    if (m_settingsView)
        layout->addWidget(m_settingsView);
    settingsChanged();
}

void MainWindowView::settingsChanged() {
    const QString raw = m_inputs.accentChoice ? m_inputs.accentChoice() : QString();
    const AccentChoice accent = AccentChoice::fromRawValue(raw).value_or(AccentChoice::Coral);
    // Always set the first time, so the window's palette carries the accent.
    if (m_accentSet && accent == m_accent)
        return;
    m_accentSet = true;
    m_accent = accent;
    ThemeEnvironment::setAccent(this, accent);
}

} // namespace wobblefen
