#pragma once

#include "support/BackendServer.h"
#include "support/QtPrinters.h"
#include "support/TestBrowser.h"

#include "account/ActivationURL.h"
#include "wire/Pkce.h"

namespace wobblefen::test {

// One browser sign-in as the app starts it: its state and verifier, and what came back.
struct AppSignIn {
    QString state = Pkce::makeState();
    QString verifier = Pkce::makeVerifier();
    TestBrowser::Page last;
    std::optional<AuthHandoff> handoff;

    QUrl page(const QString& baseUrl) const {
        return ActivationURL::webSignInURL(baseUrl, state, Pkce::challenge(verifier));
    }
};

inline AppSignIn signInThroughBrowser(BackendServer& backend, TestBrowser& browser,
                                      const QString& provider = QStringLiteral("google")) {
    AppSignIn signIn;
    signIn.last = browser.signIn(signIn.page(backend.baseUrl()), provider);
    signIn.handoff = ActivationURL::handoff(QString::fromUtf8(signIn.last.location()));
    return signIn;
}

} // namespace wobblefen::test
