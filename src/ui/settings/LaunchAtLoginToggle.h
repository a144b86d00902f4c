#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace wobblefen {

class KitLabel;
class LoginItems;
class ToggleSwitch;

// The "Launch Wobblefen at login" switch. The desktop's login items are the only record of the
// choice: the switch shows their state, read again each time it comes on screen and after every
// flip, and says why a flip failed.
class LaunchAtLoginToggle : public QWidget {
    Q_OBJECT
public:
    static inline const QString kErrorPrefix = QStringLiteral("Couldn't update login items: ");
    static inline const QString kApprovalHint =
        QStringLiteral("Your desktop asks you to approve this in its settings for startup applications.");

    // `loginItems` must outlive the toggle.
    explicit LaunchAtLoginToggle(LoginItems& loginItems, QWidget* parent = nullptr);

    bool enabled() const { return m_enabled; }
    bool needsApproval() const { return m_needsApproval; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }

    // Reads the desktop's state into the switch; leaves the error message alone.
    void refresh();
    // What a flip of the switch does: registers or unregisters, then refreshes.
    void setLaunchAtLogin(bool on);

    ToggleSwitch* toggle() const { return m_switch; }
    // The line under the switch: the approval hint or the error, hidden when there is neither.
    KitLabel* noteLabel() const { return m_note; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();

    LoginItems& m_loginItems;
    bool m_enabled = false;
    bool m_needsApproval = false;
    std::optional<QString> m_errorMessage;
    ToggleSwitch* m_switch = nullptr;
    KitLabel* m_note = nullptr;
};

} // namespace wobblefen
