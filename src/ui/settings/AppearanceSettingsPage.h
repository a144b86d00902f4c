#pragma once

#include "ui/kit/Appearance.h"
#include "ui/settings/SettingsForm.h"

namespace wobblefen {

class AccentSwatchPicker;
class LaunchAtLoginToggle;
class LoginItems;
class SegmentedPicker;
class ThemePreviewCard;
class VovCoordinator;

// The Appearance page: the theme with a preview, the accent colour and launching at login. It
// keeps no copy of the settings: the controls show the published settings, and every pick is
// written and published again, even one that changes nothing.
class AppearanceSettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    static constexpr int kPreviewMinHeight = 150;

    // `loginItems` may be null: the page then has no launch-at-login switch.
    AppearanceSettingsPage(VovCoordinator& coordinator, LoginItems* loginItems, QWidget* parent = nullptr);

    // The scheme the preview is drawn in: the stored preference's, else the page's own.
    Appearance previewScheme() const;

    SegmentedPicker* themePicker() const { return m_themePicker; }
    ThemePreviewCard* previewCard() const { return m_preview; }
    AccentSwatchPicker* accentPicker() const { return m_accent; }
    LaunchAtLoginToggle* launchAtLogin() const { return m_launchAtLogin; }

protected:
    bool event(QEvent* event) override;

private:
    // Shows the published settings.
    void sync();

    VovCoordinator& m_coordinator;
    SegmentedPicker* m_themePicker = nullptr;
    ThemePreviewCard* m_preview = nullptr;
    AccentSwatchPicker* m_accent = nullptr;
    LaunchAtLoginToggle* m_launchAtLogin = nullptr;
};

} // namespace wobblefen
