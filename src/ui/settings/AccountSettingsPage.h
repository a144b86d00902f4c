#pragma once

#include "ui/settings/SettingsForm.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QPushButton;

namespace wobblefen {

class KitLabel;
class SettingsLineEdit;
class SettingsViewState;
class ToggleSwitch;
class VovCoordinator;

// The Account page: whether the user is signed in to the optional account (its address and
// sign-in methods), the browser sign-in and signing out; then the switch of the sync between the
// user's computers with a manual sync. The account follows the coordinator's published state and
// is checked against the backend each time the page comes on screen; the manual sync's busy flag
// and message are the window's, so they outlast the page.
class AccountSettingsPage final : public SettingsForm {
    Q_OBJECT
public:
    AccountSettingsPage(VovCoordinator& coordinator, SettingsViewState& state, QWidget* parent = nullptr);

    // The account's sign-in methods for people: "apple" and "google" named, any other identifier
    // as it is, joined with " + "; empty for none.
    static QString providersText(const QStringList& providers);

    // ---- the page's own state, fresh with every page ----
    bool signOutBusy() const { return m_signOutBusy; }
    const QString& signOutMessage() const { return m_signOutMessage; }
    // What the last "Sign in…" said instead of opening the browser (no backend, or no browser);
    // empty otherwise.
    const QString& signInMessage() const { return m_signInMessage; }
    // The sign-in page the last "Sign in…" left to open by hand (no browser); empty otherwise.
    const QUrl& signInAddress() const { return m_signInAddress; }

    // ---- what the controls do ----
    void signIn();
    void signOut();
    void setCloudSync(bool on);
    void syncNow();

    // Present only while the matching state is shown.
    QPushButton* signOutButton() const { return m_signOutButton; }
    QPushButton* signInButton() const { return m_signInButton; }
    ToggleSwitch* cloudSyncToggle() const { return m_cloudSync; }
    QWidget* cloudSyncRows() const { return m_syncRows; }
    QPushButton* syncNowButton() const { return m_syncNow; }
    KitLabel* syncMessage() const { return m_syncMessage; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildAccountRows();
    void syncAccount();
    void syncCloud();
    static QCoro::Task<void> refreshAccountTask(QPointer<AccountSettingsPage> self,
                                                VovCoordinator* coordinator);
    static QCoro::Task<void> signOutTask(QPointer<AccountSettingsPage> self, VovCoordinator* coordinator);
    static QCoro::Task<void> syncNowTask(QPointer<SettingsViewState> state, VovCoordinator* coordinator);

    VovCoordinator& m_coordinator;
    SettingsViewState& m_state;
    bool m_signOutBusy = false;
    QString m_signOutMessage;
    QString m_signInMessage;
    QUrl m_signInAddress;

    SettingsSection* m_accountSection = nullptr;
    QWidget* m_accountRows = nullptr;
    QPushButton* m_signOutButton = nullptr;
    QPushButton* m_signInButton = nullptr;
    KitLabel* m_signOutLabel = nullptr;
    KitLabel* m_signInLabel = nullptr;
    SettingsLineEdit* m_signInAddressField = nullptr;

    ToggleSwitch* m_cloudSync = nullptr;
    QWidget* m_syncRows = nullptr;
    QPushButton* m_syncNow = nullptr;
    KitLabel* m_syncMessage = nullptr;
};

} // namespace wobblefen
