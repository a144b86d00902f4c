#pragma once

#include "account/AuthError.h"
#include "account/AuthProvider.h"
#include "account/AuthState.h"
#include "core/Clock.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "records/MarketConfig.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace wobblefen {

// The user's optional account on the maker's backend: trades a browser hand-off code (or a
// provider's identity token) for a session token kept in the keychain, keeps the account's
// identity in auth.json, and hands the token to every account-based request. Lives on the GUI
// thread; each operation changes the state only once its reply has arrived.
class AuthService final : public QObject {
    Q_OBJECT
public:
    // The reply's bytes, or why there are none.
    struct Reply {
        std::optional<QByteArray> data;
        std::optional<AuthError> error;
    };
    // The account after an operation, or why it failed.
    struct Result {
        std::optional<AuthState> state;
        std::optional<AuthError> error;
        bool ok() const { return state.has_value(); }
    };

    // Browser sign-ins started and not yet handed back; older ones are forgotten first.
    static constexpr int kMaxPendingSignIns = 4;
    // A started sign-in is handed back within this many seconds or not at all.
    static constexpr qint64 kSignInLifetimeSeconds = 10 * 60;

    // With a folder the account is kept in <folder>/auth.json and read from it here; without one
    // it lives in memory only. Nothing is written and no request is made. Without a clock, the
    // system's.
    AuthService(std::optional<QString> directory, QNetworkAccessManager* network, MarketConfig config,
                std::shared_ptr<KeychainHelper> keychain, std::shared_ptr<const Clock> clock = nullptr,
                QObject* parent = nullptr);

    const AuthState& state() const { return m_state; }
    bool isSignedIn() const { return m_state.isSignedIn(); }

    // The bearer token of the account: read from the keychain once, then kept in memory.
    QCoro::Task<std::optional<QString>> sessionToken();

    // What a sign-in says when this build has no backend to sign in to.
    static const QString kNoAccountServer;

    // Starts a browser sign-in: makes a fresh state and proof-key verifier, keeps them for the
    // hand-off, and gives the sign-in page to open; nothing (an empty URL) when this build has no
    // backend.
    QUrl beginWebSignIn();
    // Whether `state` is that of a browser sign-in started here within the last ten minutes and
    // not yet handed back: only such a hand-off URL is the app's to take.
    bool awaitsHandoff(const QString& state) const;
    // Completes a browser sign-in with the code and state of the hand-off URL. A state this app
    // did not hand out (a URL any page may have opened), one handed back before, or one older
    // than ten minutes is refused without a request.
    QCoro::Task<Result> exchangeHandoff(QString code, QString state);
    // Signs in with an identity token the caller got from the provider.
    QCoro::Task<Result> signIn(AuthProvider provider, QString idToken);
    // Reloads the account; a session the backend calls expired signs the user out.
    QCoro::Task<Result> refreshFromServer();
    // Ends the session on the backend and here; the local session ends whatever the backend says.
    QCoro::Task<void> logout();

    // The one function that sends the service's requests; `path` starts with "/". `signInMethod`
    // is given on a sign-in with that method's identity token, whose 503 says the server lacks it.
    QCoro::Task<Reply> send(QString path, QByteArray method, std::optional<QJsonObject> json,
                            std::optional<QString> bearer,
                            std::optional<AuthProvider> signInMethod = std::nullopt);
    // Forgets the token (memory and keychain) and resets the account to signed out.
    QCoro::Task<void> clearSession();

private:
    struct PendingSignIn {
        QString state;
        QString verifier;
        QDateTime startedAt;
    };

    bool isCurrent(const PendingSignIn& pending) const;

    QCoro::Task<Result> completeSignIn(QString path, QJsonObject body, std::optional<AuthProvider> provider);
    Result recordFailure(const AuthError& error);
    void persist();

    AuthState m_state;
    MarketConfig m_config;
    std::optional<JSONFileStore> m_store;
    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<KeychainHelper> m_keychain;
    std::shared_ptr<const Clock> m_clock;
    std::optional<QString> m_cachedToken;
    QList<PendingSignIn> m_pendingSignIns;
};

} // namespace wobblefen
