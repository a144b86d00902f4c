#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace wobblefen {

// What a sign-in hand-off URL carries: the one-time code and the state the app sent along.
struct AuthHandoff {
    QString code;
    // Empty when the URL carries none.
    QString state;
    bool operator==(const AuthHandoff&) const = default;
};

// The app's own URL scheme and the web sign-in page it opens; the hand-off URL has the form
// wobblefen://auth?code=<code>&state=<state>.
namespace ActivationURL {

inline const QString scheme = QStringLiteral("wobblefen");

// The backend's sign-in page: the base with one trailing "/" removed, then
// "/auth/signin?src=app".
QUrl webSignInURL(const QString& backendBaseUrl);
// The same page for one sign-in, carrying the app's state and its S256 proof-key challenge.
QUrl webSignInURL(const QString& backendBaseUrl, const QString& state, const QString& codeChallenge);

// The code of a hand-off URL of this app, or nothing when the URL is not one or carries no
// usable code.
std::optional<QString> authCode(const QUrl& url);
std::optional<QString> authCode(const QString& text);
// The code and the state of a hand-off URL, under the same rules; the state is taken from the
// first "state" item, trimmed like the code.
std::optional<AuthHandoff> handoff(const QUrl& url);
std::optional<AuthHandoff> handoff(const QString& text);

} // namespace ActivationURL

} // namespace wobblefen
