#pragma once

#include <QString>
#include <QUrl>

namespace wobblefen {

// What came of "Sign in…": the page went to the browser, or the line a screen shows instead, with
// the page's address when the person has to open it by hand.
struct SignInOpening {
    static inline const QString kNoWebBrowser =
        QStringLiteral("No web browser could be opened. To sign in, open this address in a browser:");

    // Empty when the browser took the page.
    QString message;
    // The sign-in page to open by hand: only when no browser could be opened.
    QUrl pageToOpen;

    bool operator==(const SignInOpening&) const = default;
};

} // namespace wobblefen
