#include "ui/setup/SetupAccountStep.h"

#include "core/Error.h"
#include "core/Log.h"
#include "ui/kit/ClampedText.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/PaperCard.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/StampedButton.h"
#include "ui/kit/SymbolView.h"
#include "ui/settings/SettingsInputs.h"
#include "ui/setup/SetupCoordinator.h"

#include <QCoroCore>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

QCoro::Task<void> runSignOut(QPointer<SetupCoordinator> coordinator) {
    try {
        if (coordinator)
            co_await coordinator->signOutAccount();
    } catch (...) {
        rurezLog(QStringLiteral("sign-out failed"), describeException(std::current_exception()));
    }
}

} // namespace

SetupAccountStep::SetupAccountStep(SetupCoordinator& coordinator, QWidget* parent)
    : SetupStepPage(coordinator, 16, parent) {
    column()->addWidget(
        text(QStringLiteral("Sign in (optional)"), RevizUvera::onBackground(), title2Font(), this));
    column()->addWidget(
        text(QStringLiteral(
                 "Sign-in happens on the Wobblefen website, in your browser \u2014 no passwords, nothing "
                 "to remember. The site hands you straight back here when you're done. You can also "
                 "skip this and sign in later in Settings \u2192 Account."),
             RevizUvera::onBackgroundSoft(), bodyFont(), this));

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    m_signedOut = new QWidget(content);
    auto* signedOut = new QVBoxLayout(m_signedOut);
    signedOut->setContentsMargins(0, 0, 0, 0);
    signedOut->setSpacing(10);
    m_signIn = new StampedButton(QStringLiteral("Sign in\u2026"),
                                 StampedButtonStyle{.prominent = true, .fill = RevizUvera::highlighter()},
                                 m_signedOut);
    m_signIn->setObjectName(QStringLiteral("setupSignInButton"));
    connect(m_signIn, &QAbstractButton::clicked, this, &SetupAccountStep::signIn);
    signedOut->addWidget(m_signIn, 0, Qt::AlignLeft);
    signedOut->addWidget(text(QStringLiteral("Opens the Wobblefen website in your default browser."),
                              RevizUvera::inkSoft(), captionFont(), m_signedOut));
    m_signInMessage = text(QString(), RevizUvera::ink(), captionFont(), m_signedOut);
    m_signInMessage->setObjectName(QStringLiteral("setupSignInMessage"));
    m_signInMessage->hide();
    signedOut->addWidget(m_signInMessage);
    // A read-only field: the address has no place to wrap, and is selected and copied whole.
    m_signInAddress = new SettingsLineEdit(QStringLiteral("setupSignInAddress"), m_signedOut);
    m_signInAddress->setReadOnly(true);
    m_signInAddress->hide();
    signedOut->addWidget(m_signInAddress);
    stack->addWidget(m_signedOut);

    m_signedIn = new QWidget(content);
    auto* signedIn = new QHBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(10);
    auto* mark =
        new SymbolView(QStringLiteral("checkmark.circle.fill"), RevizUvera::success(), 14, m_signedIn);
    signedIn->addWidget(mark, 0, Qt::AlignVCenter);
    m_account = new ClampedText(QString(), bodyFont(), RevizUvera::success(), kMaxAccountLines, m_signedIn);
    m_account->setObjectName(QStringLiteral("setupAccountText"));
    m_account->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    signedIn->addWidget(m_account, 1, Qt::AlignVCenter);
    m_signOut = plainButton(QStringLiteral("Sign out"), QStringLiteral("setupSignOutButton"), m_signedIn);
    connect(m_signOut, &QAbstractButton::clicked, this, &SetupAccountStep::signOut);
    signedIn->addWidget(m_signOut, 0, Qt::AlignVCenter);
    stack->addWidget(m_signedIn);

    auto* card = new PaperCard(14, RevizUvera::paperWhite(), content, this);
    card->setObjectName(QStringLiteral("setupAccountCard"));
    column()->addWidget(card);
    sync();
}

QString SetupAccountStep::signedInText(const AuthState& state) {
    QString text = QStringLiteral("Signed in");
    if (state.email)
        text += QStringLiteral(" as ") + *state.email;
    return text;
}

bool SetupAccountStep::showsSignedIn() const {
    return !m_signedIn->isHidden();
}

void SetupAccountStep::sync() {
    const AuthState state = coordinator().authStatus();
    const bool signedIn = state.isSignedIn();
    m_signedOut->setHidden(signedIn);
    m_signedIn->setHidden(!signedIn);
    const QString shown = signedIn ? signedInText(state) : QString();
    if (shown != m_shownAccount) {
        m_shownAccount = shown;
        // ClampedText keeps its text for life; a new account gets a new one in the same place.
        auto* replacement =
            new ClampedText(shown, bodyFont(), RevizUvera::success(), kMaxAccountLines, m_signedIn);
        replacement->setObjectName(m_account->objectName());
        replacement->setSizePolicy(m_account->sizePolicy());
        delete m_signedIn->layout()->replaceWidget(m_account, replacement);
        delete m_account;
        m_account = replacement;
    }
}

void SetupAccountStep::signIn() {
    const SignInOpening opening = coordinator().openSignIn();
    m_signInMessage->setText(opening.message);
    m_signInMessage->setVisible(!opening.message.isEmpty());
    m_signInAddress->setText(opening.pageToOpen.toString(QUrl::FullyEncoded));
    m_signInAddress->setCursorPosition(0);
    m_signInAddress->setVisible(!opening.pageToOpen.isEmpty());
}

void SetupAccountStep::signOut() {
    QCoro::connect(runSignOut(QPointer<SetupCoordinator>(&coordinator())), this, [] {});
}

} // namespace wobblefen
