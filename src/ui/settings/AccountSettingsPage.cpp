#include "ui/settings/AccountSettingsPage.h"

#include "account/AuthState.h"
#include "coordinator/VovCoordinator.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/ToggleSwitch.h"
#include "ui/settings/SettingsInputs.h"
#include "ui/settings/SettingsViewState.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

const QString kSignOut = QStringLiteral("Sign out");
const QString kSigningOut = QStringLiteral("Signing out\u2026");
const QString kSyncNow = QStringLiteral("Sync now");
const QString kSyncing = QStringLiteral("Syncing\u2026");

} // namespace

AccountSettingsPage::AccountSettingsPage(VovCoordinator& coordinator, SettingsViewState& state,
                                         QWidget* parent)
    : SettingsForm(parent), m_coordinator(coordinator), m_state(state) {
    setObjectName(QStringLiteral("accountPage"));

    m_accountSection = addSection(QStringLiteral("Account"), QStringLiteral("person.crop.circle"),
                                  QStringLiteral("accountSection"));
    buildAccountRows();

    SettingsSection* sync =
        addSection(QStringLiteral("Sync between your computers"),
                   QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("cloudSyncSection"));
    m_cloudSync = new ToggleSwitch(QStringLiteral("Keep my computers in sync"), sync);
    m_cloudSync->setObjectName(QStringLiteral("cloudSyncToggle"));
    connect(m_cloudSync, &QAbstractButton::clicked, this, [this] { setCloudSync(!m_cloudSync->isOn()); });
    sync->addRow(m_cloudSync);

    m_syncRows = new QWidget(sync);
    m_syncRows->setObjectName(QStringLiteral("cloudSyncRows"));
    auto* rows = new QVBoxLayout(m_syncRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(SettingsSection::kRowSpacing);
    QHBoxLayout* line = hRow(12);
    m_syncNow = button(kSyncNow, QStringLiteral("syncNowButton"), m_syncRows);
    connect(m_syncNow, &QPushButton::clicked, this, &AccountSettingsPage::syncNow);
    line->addWidget(m_syncNow, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_syncMessage = caption(QString(), m_syncRows);
    m_syncMessage->setObjectName(QStringLiteral("cloudSyncMessage"));
    line->addWidget(m_syncMessage, 1, Qt::AlignVCenter);
    rows->addLayout(line);
    rows->addWidget(caption(QStringLiteral("Mirrors this computer's settings, memory and data files to your "
                                           "account, so a second computer signed in to it picks up where "
                                           "this one left off."),
                            m_syncRows));
    sync->addRow(m_syncRows);

    connect(&m_coordinator, &VovCoordinator::authStatusChanged, this, &AccountSettingsPage::syncAccount);
    connect(&m_coordinator, &VovCoordinator::settingsSnapshotChanged, this, &AccountSettingsPage::syncCloud);
    connect(&m_state, &SettingsViewState::changed, this, &AccountSettingsPage::syncCloud);
    syncCloud();
}

QString AccountSettingsPage::providersText(const QStringList& providers) {
    QStringList names;
    for (const QString& provider : providers) {
        if (provider == QLatin1String("apple"))
            names << QStringLiteral("Apple");
        else if (provider == QLatin1String("google"))
            names << QStringLiteral("Google");
        else
            names << provider;
    }
    return names.join(QStringLiteral(" + "));
}

// ---- Account ----

void AccountSettingsPage::buildAccountRows() {
    // The rows of the state shown go whole; the new ones take their place.
    if (m_accountRows) {
        m_accountRows->hide();
        m_accountRows->deleteLater();
    }
    m_signOutButton = nullptr;
    m_signInButton = nullptr;
    m_signOutLabel = nullptr;
    m_signInLabel = nullptr;
    m_signInAddressField = nullptr;
    m_accountRows = new QWidget(m_accountSection->sheet());
    auto* rows = new QVBoxLayout(m_accountRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(SettingsSection::kRowSpacing);
    const AuthState& account = m_coordinator.authStatus();
    m_accountRows->setObjectName(account.isSignedIn() ? QStringLiteral("signedInRows")
                                                      : QStringLiteral("signedOutRows"));

    if (account.isSignedIn()) {
        QHBoxLayout* status = hRow(12);
        auto* pill = new StatusPill(QStringLiteral("Signed in"), RevizUvera::success(), m_accountRows);
        pill->setObjectName(QStringLiteral("accountStatusPill"));
        status->addWidget(pill, 0, Qt::AlignVCenter);
        status->addStretch();
        if (account.email) {
            auto* email = new KitLabel(*account.email, RevizUvera::onBackgroundSoft(), DormFonts::system(12),
                                       m_accountRows);
            email->setObjectName(QStringLiteral("accountEmail"));
            email->setTextInteractionFlags(Qt::TextSelectableByMouse);
            status->addWidget(email, 0, Qt::AlignVCenter);
        }
        rows->addLayout(status);

        const QString methods = providersText(account.providers);
        if (!methods.isEmpty())
            rows->addWidget(labeledValue(QStringLiteral("Sign-in method"), methods,
                                         QStringLiteral("accountProviders"), m_accountRows));

        QHBoxLayout* signOutRow = hRow(12);
        m_signOutButton = button(kSignOut, QStringLiteral("signOutButton"), m_accountRows);
        connect(m_signOutButton, &QPushButton::clicked, this, &AccountSettingsPage::signOut);
        signOutRow->addWidget(m_signOutButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
        m_signOutLabel = caption(QString(), m_accountRows);
        m_signOutLabel->setObjectName(QStringLiteral("signOutMessage"));
        signOutRow->addWidget(m_signOutLabel, 1, Qt::AlignVCenter);
        rows->addLayout(signOutRow);
    } else {
        QHBoxLayout* status = hRow(12);
        auto* pill =
            new StatusPill(QStringLiteral("Not signed in"), RevizUvera::onBackgroundSoft(), m_accountRows);
        pill->setObjectName(QStringLiteral("accountStatusPill"));
        status->addWidget(pill, 0, Qt::AlignVCenter);
        status->addStretch();
        m_signInButton =
            button(QStringLiteral("Sign in\u2026"), QStringLiteral("signInButton"), m_accountRows);
        connect(m_signInButton, &QPushButton::clicked, this, &AccountSettingsPage::signIn);
        status->addWidget(m_signInButton, 0, Qt::AlignVCenter);
        rows->addLayout(status);
        m_signInLabel = caption(QString(), m_accountRows);
        m_signInLabel->setObjectName(QStringLiteral("signInMessage"));
        rows->addWidget(m_signInLabel);
        // A read-only field: the address has no place to wrap, and is selected and copied whole.
        m_signInAddressField = new SettingsLineEdit(QStringLiteral("signInAddress"), m_accountRows);
        m_signInAddressField->setReadOnly(true);
        rows->addWidget(m_signInAddressField);
        rows->addWidget(
            caption(QStringLiteral("Signing in happens on the Wobblefen website: the button opens it "
                                   "in your default browser, and the site hands you back to the app "
                                   "when you're done. An account is optional \u2014 it keeps your "
                                   "setup in sync between your computers."),
                    m_accountRows));
    }
    m_accountSection->addRow(m_accountRows);
    syncAccount();
}

void AccountSettingsPage::syncAccount() {
    const AuthState& account = m_coordinator.authStatus();
    const bool showsSignedIn = m_signOutButton != nullptr;
    if (account.isSignedIn() != showsSignedIn) {
        buildAccountRows();
        return;
    }
    if (showsSignedIn) {
        // A republished account may bring another address or other methods.
        auto* email = m_accountRows->findChild<KitLabel*>(QStringLiteral("accountEmail"));
        auto* methods = m_accountRows->findChild<KitLabel*>(QStringLiteral("accountProviders"));
        const QString methodsText = providersText(account.providers);
        const bool same = (email ? std::optional<QString>(email->text()) : std::nullopt) == account.email &&
                          (methods ? methods->text() : QString()) == methodsText;
        if (!same) {
            buildAccountRows();
            return;
        }
        m_signOutButton->setText(m_signOutBusy ? kSigningOut : kSignOut);
        m_signOutButton->setEnabled(!m_signOutBusy);
        m_signOutLabel->setText(m_signOutMessage);
        m_signOutLabel->setVisible(!m_signOutMessage.isEmpty());
    } else {
        m_signInLabel->setText(m_signInMessage);
        m_signInLabel->setVisible(!m_signInMessage.isEmpty());
        const QString address = m_signInAddress.toString(QUrl::FullyEncoded);
        if (m_signInAddressField->text() != address) {
            m_signInAddressField->setText(address);
            m_signInAddressField->setCursorPosition(0);
        }
        m_signInAddressField->setVisible(!m_signInAddress.isEmpty());
    }
}

void AccountSettingsPage::signIn() {
    // A sign-in of its own (state and proof key), which the hand-off must come back with.
    const SignInOpening opening = m_coordinator.openSignIn();
    m_signInMessage = opening.message;
    m_signInAddress = opening.pageToOpen;
    syncAccount();
}

void AccountSettingsPage::signOut() {
    if (m_signOutBusy)
        return;
    m_signOutBusy = true;
    syncAccount();
    QCoro::connect(signOutTask(this, &m_coordinator), this, [] {});
}

QCoro::Task<void> AccountSettingsPage::signOutTask(QPointer<AccountSettingsPage> self,
                                                   VovCoordinator* coordinator) {
    const QString message = co_await coordinator->signOutAccount();
    if (!self)
        co_return;
    self->m_signOutMessage = message;
    self->m_signOutBusy = false;
    self->syncAccount();
}

void AccountSettingsPage::showEvent(QShowEvent* event) {
    SettingsForm::showEvent(event);
    QCoro::connect(refreshAccountTask(this, &m_coordinator), this, [] {});
}

QCoro::Task<void> AccountSettingsPage::refreshAccountTask(QPointer<AccountSettingsPage> self,
                                                          VovCoordinator* coordinator) {
    // A failure is the coordinator's to log; the page keeps what it shows.
    co_await coordinator->refreshAccountStatus();
    if (self)
        self->syncAccount();
}

// ---- Sync between your computers ----

void AccountSettingsPage::setCloudSync(bool on) {
    m_coordinator.updateSettings([on](VovSettings& s) { s.cloudSyncEnabled = on; });
}

void AccountSettingsPage::syncNow() {
    if (m_state.cloudSyncBusy)
        return;
    m_state.cloudSyncBusy = true;
    m_state.notify();
    QCoro::connect(syncNowTask(&m_state, &m_coordinator), &m_state, [] {});
}

QCoro::Task<void> AccountSettingsPage::syncNowTask(QPointer<SettingsViewState> state,
                                                   VovCoordinator* coordinator) {
    // The window's state, not the page, hears the answer: it may come after the page has gone.
    const QString message = co_await coordinator->syncNow();
    if (!state)
        co_return;
    state->cloudSyncMessage = message;
    state->cloudSyncBusy = false;
    state->notify();
}

void AccountSettingsPage::syncCloud() {
    const bool on = m_coordinator.settingsSnapshot().cloudSyncEnabled;
    m_cloudSync->setOn(on);
    m_syncRows->setVisible(on);
    m_syncNow->setText(m_state.cloudSyncBusy ? kSyncing : kSyncNow);
    m_syncNow->setEnabled(!m_state.cloudSyncBusy);
    m_syncMessage->setText(m_state.cloudSyncMessage);
    m_syncMessage->setVisible(!m_state.cloudSyncMessage.isEmpty());
}

} // namespace wobblefen
