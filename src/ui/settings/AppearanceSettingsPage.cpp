#include "ui/settings/AppearanceSettingsPage.h"

#include "coordinator/VovCoordinator.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/ThemeEnvironment.h"
#include "ui/kit/ThemePreference.h"
#include "ui/settings/AccentSwatchPicker.h"
#include "ui/settings/LaunchAtLoginToggle.h"
#include "ui/settings/SegmentedPicker.h"
#include "ui/settings/ThemePreviewCard.h"

#include <QVBoxLayout>

namespace wobblefen {

AppearanceSettingsPage::AppearanceSettingsPage(VovCoordinator& coordinator, LoginItems* loginItems,
                                               QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator) {
    setObjectName(QStringLiteral("appearancePage"));
    const VovSettings& settings = m_coordinator.settingsSnapshot();

    SettingsSection* theme =
        addSection(QStringLiteral("Theme"), QStringLiteral("circle.lefthalf.filled"), QStringLiteral("themeSection"));
    QList<QPair<QString, QString>> themes;
    for (ThemePreference preference : ThemePreference::allCases())
        themes.append({preference.rawValue(), preference.displayName()});
    m_themePicker = new SegmentedPicker(themes, ThemePreference::forID(settings.themePreference).rawValue(),
                                        QStringLiteral("themePicker"), theme);
    m_themePicker->setAccessibleName(QStringLiteral("Appearance"));
    connect(m_themePicker, &SegmentedPicker::picked, this, [this](const QString& raw) {
        m_coordinator.updateSettings([raw](VovSettings& s) { s.themePreference = raw; });
    });
    theme->addRow(m_themePicker);
    // The preview stands 4 pixels clear of the rows above and below it.
    auto* previewBox = new QWidget(theme);
    auto* previewMargin = new QVBoxLayout(previewBox);
    previewMargin->setContentsMargins(0, 4, 0, 4);
    m_preview = new ThemePreviewCard(previewScheme(), previewBox);
    m_preview->setObjectName(QStringLiteral("themePreviewCard"));
    // The scrolling form lays out without asking for height at a width: room for the bubbles'
    // wrapped lines.
    m_preview->setMinimumHeight(kPreviewMinHeight);
    previewMargin->addWidget(m_preview);
    theme->addRow(previewBox);

    SettingsSection* accent =
        addSection(QStringLiteral("Accent color"), QStringLiteral("paintpalette"), QStringLiteral("accentSection"));
    m_accent = new AccentSwatchPicker(settings.accentChoice, accent);
    connect(m_accent, &AccentSwatchPicker::selectionChanged, this, [this](const QString& raw) {
        m_coordinator.updateSettings([raw](VovSettings& s) { s.accentChoice = raw; });
    });
    accent->addRow(m_accent);
    accent->addRow(caption(QStringLiteral("Tints toggles, buttons, and selections around the app. Chat "
                                          "bubbles stay marker blue and cream either way \u2014 that's "
                                          "the house voice."),
                           accent));

    SettingsSection* startup =
        addSection(QStringLiteral("Startup"), QStringLiteral("power"), QStringLiteral("startupSection"));
    if (loginItems) {
        m_launchAtLogin = new LaunchAtLoginToggle(*loginItems, startup);
        startup->addRow(m_launchAtLogin);
    }
    startup->addRow(caption(
        QStringLiteral("The rurez lives in your tray and on your desktop. Click it any time to talk."), startup));

    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this, &AppearanceSettingsPage::sync);
}

Appearance AppearanceSettingsPage::previewScheme() const {
    const QString& preference = m_coordinator.settingsSnapshot().themePreference;
    if (preference == QLatin1String("light"))
        return Appearance::Light;
    if (preference == QLatin1String("dark"))
        return Appearance::Dark;
    return ThemeEnvironment::appearance(this);
}

void AppearanceSettingsPage::sync() {
    const VovSettings& settings = m_coordinator.settingsSnapshot();
    m_themePicker->setSelection(ThemePreference::forID(settings.themePreference).rawValue());
    m_preview->setPreviewScheme(previewScheme());
    m_accent->setSelection(settings.accentChoice);
}

bool AppearanceSettingsPage::event(QEvent* event) {
    const bool handled = SettingsForm::event(event);
    // The page's own scheme changed (the window follows the desktop): the preview may follow it.
    if (event->type() == ThemeEnvironment::themeChangeEvent() && m_preview)
        m_preview->setPreviewScheme(previewScheme());
    return handled;
}

} // namespace wobblefen
