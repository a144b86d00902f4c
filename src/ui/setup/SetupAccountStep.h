#pragma once

#include "account/AuthState.h"
#include "ui/setup/SetupStepPage.h"

class QPushButton;

namespace wobblefen {

class ClampedText;
class KitLabel;
class SettingsLineEdit;
class StampedButton;

// The fourth step: the optional sign-in. Signed out it offers "Sign in…", which opens the web
// sign-in in the browser; signed in it names the account and offers "Sign out".
class SetupAccountStep final : public SetupStepPage {
    Q_OBJECT
public:
    static constexpr int kMaxAccountLines = 2;

    explicit SetupAccountStep(SetupCoordinator& coordinator, QWidget* parent = nullptr);

    void sync() override;

    // "Signed in", followed by " as " and the address when the account has one.
    static QString signedInText(const AuthState& state);

    StampedButton* signInButton() const { return m_signIn; }
    QPushButton* signOutButton() const { return m_signOut; }
    ClampedText* accountText() const { return m_account; }
    // What "Sign in…" said instead of opening the browser (no backend, or no browser); hidden
    // until then.
    KitLabel* signInMessage() const { return m_signInMessage; }
    // The sign-in page to open by hand, in a read-only field to copy it from; shown only when no
    // browser could open it.
    SettingsLineEdit* signInAddress() const { return m_signInAddress; }
    bool showsSignedIn() const;

private:
    void signIn();
    void signOut();

    QWidget* m_signedOut = nullptr;
    QWidget* m_signedIn = nullptr;
    StampedButton* m_signIn = nullptr;
    QPushButton* m_signOut = nullptr;
    ClampedText* m_account = nullptr;
    KitLabel* m_signInMessage = nullptr;
    SettingsLineEdit* m_signInAddress = nullptr;
    QString m_shownAccount;
};

} // namespace wobblefen
