#include "account/AuthService.h"
#include "account/ActivationURL.h"

#include "support/BackendServer.h"
#include "support/FakeSecretStore.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"
#include "support/TestBrowser.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kService = KeychainHelper::kService;
const QString kTokenItem = KeychainHelper::sessionTokenAccount;

class AuthServiceTest : public ::testing::Test {
protected:
    std::unique_ptr<AuthService> makeService(const QString& baseUrl) {
        MarketConfig config;
        config.backendBaseUrl = baseUrl;
        return std::make_unique<AuthService>(dir.path(), &network, config, keychain);
    }

    // The whole browser sign-in as the app will run it: the page it opens, the hand-off URL the
    // browser ends at, and the exchange.
    AuthService::Result signInWithBrowser(AuthService& service) {
        const QUrl page = service.beginWebSignIn();
        const TestBrowser::Page last = browser.signIn(page);
        const auto handoff = ActivationURL::handoff(QString::fromUtf8(last.location()));
        if (!handoff)
            return {std::nullopt, AuthError::notConfigured(QStringLiteral("no hand-off URL"))};
        return runTask(service.exchangeHandoff(handoff->code, handoff->state));
    }

    QJsonObject authFile() const {
        return QJsonDocument::fromJson(dir.read(QStringLiteral("auth.json"))).object();
    }
    std::optional<QString> storedToken() const { return secrets->item(kService, kTokenItem); }

    TempDataDir dir;
    QNetworkAccessManager network;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<KeychainHelper> keychain = std::make_shared<KeychainHelper>(secrets);
    TestBrowser browser;
};

class WithBackend : public AuthServiceTest {
protected:
    BackendServer backend;
    std::unique_ptr<AuthService> auth = makeService(backend.baseUrl());
};

TEST_F(WithBackend, TheBrowserHandoffSignsInAndSignOutEndsTheSession) {
    const AuthService::Result signedIn = signInWithBrowser(*auth);
    ASSERT_TRUE(signedIn.ok()) << signedIn.error->description().toStdString();
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_EQ(auth->state().email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(auth->state().expiresAt, at("2025-04-06T09:30:00Z"));
    EXPECT_TRUE(auth->state().providers.isEmpty());
    const QString token = storedToken().value_or(QString());
    ASSERT_EQ(token.size(), 43);
    EXPECT_FALSE(dir.read(QStringLiteral("auth.json")).contains(token.toUtf8()));
    EXPECT_EQ(authFile().value(QStringLiteral("accountID")).toString(), auth->state().accountID);

    backend.clock().advance(3600);
    const AuthService::Result refreshed = runTask(auth->refreshFromServer());
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(auth->state().providers, QStringList{QStringLiteral("google")});
    EXPECT_EQ(auth->state().createdAt, at("2025-03-07T09:30:00Z"));
    EXPECT_EQ(auth->state().expiresAt, at("2025-04-06T09:30:00Z"));

    runTask(auth->logout());
    EXPECT_EQ(auth->state(), AuthState());
    EXPECT_FALSE(storedToken());
    EXPECT_EQ(authFile(), AuthState().toJson().toObject());
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 401);
}

TEST_F(WithBackend, AHandoffTheAppDidNotStartIsRefusedWithoutARequest) {
    LogCapture log;
    const QUrl page = auth->beginWebSignIn();
    const auto handoff = ActivationURL::handoff(QString::fromUtf8(browser.signIn(page).location()));
    ASSERT_TRUE(handoff);
    log.clear();

    const AuthService::Result forged =
        runTask(auth->exchangeHandoff(handoff->code, QStringLiteral("made-up-state")));
    EXPECT_EQ(forged.error, AuthError::invalidToken());
    EXPECT_EQ(forged.error->description(), QStringLiteral("Sign-in was rejected \u2014 try again"));
    const AuthService::Result stateless = runTask(auth->exchangeHandoff(handoff->code, QString()));
    EXPECT_EQ(stateless.error, AuthError::invalidToken());
    const AuthService::Result empty = runTask(auth->exchangeHandoff(QString(), handoff->state));
    EXPECT_EQ(empty.error->description(), QStringLiteral("Sign-in not configured: empty handoff code"));
    EXPECT_EQ(log.count(QStringLiteral("served POST")), 0);
    EXPECT_EQ(auth->state(), AuthState());
    EXPECT_FALSE(dir.exists(QStringLiteral("auth.json")));

    // The real hand-off still works once, and only once.
    EXPECT_TRUE(runTask(auth->exchangeHandoff(handoff->code, handoff->state)).ok());
    EXPECT_EQ(runTask(auth->exchangeHandoff(handoff->code, handoff->state)).error, AuthError::invalidToken());
}

TEST_F(WithBackend, ARejectedExchangeKeepsTheSessionAndRecordsTheError) {
    ASSERT_TRUE(signInWithBrowser(*auth).ok());
    const AuthState before = auth->state();
    const QString token = *storedToken();
    const QUrl page = auth->beginWebSignIn();
    const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));

    const AuthService::Result rejected =
        runTask(auth->exchangeHandoff(QStringLiteral("not-a-real-code"), state));
    EXPECT_EQ(rejected.error, AuthError::invalidToken());
    EXPECT_EQ(auth->state().accountID, before.accountID);
    EXPECT_EQ(auth->state().lastError, QStringLiteral("Sign-in was rejected \u2014 try again"));
    EXPECT_EQ(authFile().value(QStringLiteral("lastError")).toString(), *auth->state().lastError);
    EXPECT_EQ(storedToken(), token);
    // The next success clears it.
    EXPECT_TRUE(runTask(auth->refreshFromServer()).ok());
    EXPECT_FALSE(auth->state().lastError);
}

TEST_F(WithBackend, AnExpiredSessionSignsTheAppOut) {
    ASSERT_TRUE(signInWithBrowser(*auth).ok());
    backend.age(31 * 24 * 3600);
    const AuthService::Result refreshed = runTask(auth->refreshFromServer());
    EXPECT_EQ(refreshed.error, AuthError::sessionExpired());
    EXPECT_EQ(auth->state(), AuthState());
    EXPECT_FALSE(storedToken());
    EXPECT_EQ(authFile(), AuthState().toJson().toObject());
    const AuthService::Result again = runTask(auth->refreshFromServer());
    EXPECT_EQ(again.error->description(), QStringLiteral("Sign-in not configured: no session token"));
}

TEST_F(WithBackend, ProviderIdTokensSignInAndUnsetProvidersSayWhy) {
    const QString idToken =
        QString::fromLatin1(backend.provider().makeIdToken({}, FakeOpenIDProvider::kNativeClientId));
    const AuthService::Result google = runTask(auth->signIn(AuthProvider::google, idToken));
    ASSERT_TRUE(google.ok());
    EXPECT_EQ(auth->state().providers, QStringList{QStringLiteral("google")});

    const AuthService::Result apple = runTask(auth->signIn(AuthProvider::apple, idToken));
    EXPECT_EQ(apple.error, AuthError::providerNotConfigured(QStringLiteral("apple")));
    EXPECT_EQ(apple.error->description(),
              QStringLiteral("Sign in with Apple isn't available yet (server not configured)"));
    EXPECT_EQ(auth->state().lastError, apple.error->description());
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_EQ(AuthError::providerNotConfigured(QStringLiteral("google")).description(),
              QStringLiteral("Sign in with Google isn't available yet (server not configured)"));

    const AuthService::Result empty = runTask(auth->signIn(AuthProvider::google, QString()));
    EXPECT_EQ(empty.error->description(), QStringLiteral("Sign-in not configured: empty ID token"));
}

TEST_F(AuthServiceTest, TheTokenIsReadFromTheKeychainOnce) {
    secrets->put(kService, kTokenItem, QStringLiteral("stored-token"));
    const auto auth = makeService(QStringLiteral("http://127.0.0.1:9/v1"));
    EXPECT_EQ(runTask(auth->sessionToken()), QStringLiteral("stored-token"));
    EXPECT_EQ(runTask(auth->sessionToken()), QStringLiteral("stored-token"));
    EXPECT_EQ(runTask(auth->sessionToken()), QStringLiteral("stored-token")) << "the cache outlives a read";
    EXPECT_EQ(secrets->calls().size(), 1);
    runTask(auth->clearSession());
    EXPECT_FALSE(runTask(auth->sessionToken()));
    // Nothing cached for a missing item: every call asks again.
    EXPECT_FALSE(runTask(auth->sessionToken()));
    EXPECT_EQ(secrets->calls().size(), 4);
}

// Replies the real server never gives, from a scripted one.
class WithScriptedBackend : public AuthServiceTest {
protected:
    AuthService::Result signInReplying(const ScriptedResponse& reply) {
        http.enqueue(reply);
        return runTask(auth->signIn(AuthProvider::google, QStringLiteral("id-token")));
    }
    static ScriptedResponse signInReply(const QJsonObject& changes) {
        QJsonObject body{{QStringLiteral("sessionToken"), QStringLiteral("tok")},
                         {QStringLiteral("accountID"), QStringLiteral("acct-1")},
                         {QStringLiteral("email"), QStringLiteral("ada@example.com")}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            body.insert(it.key(), it.value());
        return ScriptedResponse::withJson(200, body);
    }

    LoopbackHttpServer http;
    std::unique_ptr<AuthService> auth = makeService(http.url(QStringLiteral("/v1")).toString());
};

TEST_F(WithScriptedBackend, ExpiryDatesWithAndWithoutFractions) {
    const QList<std::pair<QJsonValue, std::optional<QDateTime>>> cases{
        {QStringLiteral("2025-04-01T10:00:00.250Z"), at("2025-04-01T10:00:00Z")},
        {QStringLiteral("2025-04-01T10:00:00Z"), at("2025-04-01T10:00:00Z")},
        {QStringLiteral("2025-04-01T12:00:00+02:00"), at("2025-04-01T10:00:00Z")},
        {QStringLiteral("next Tuesday"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonObject{{QStringLiteral("e"), text}}).toJson().toStdString());
        const AuthService::Result result = signInReplying(signInReply({{QStringLiteral("expiresAt"), text}}));
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(auth->state().expiresAt, expected);
    }
    const RecordedRequest sent = http.requests().last();
    EXPECT_EQ(sent.path, QByteArray("/v1/auth/google"));
    EXPECT_EQ(sent.json().toObject(), QJsonObject({{QStringLiteral("idToken"), QStringLiteral("id-token")}}));
    EXPECT_EQ(sent.header("Accept"), QByteArray("application/json"));
    EXPECT_FALSE(sent.header("Authorization"));
}

TEST_F(WithScriptedBackend, OneTrailingSlashOfTheBaseIsDropped) {
    for (const auto& [suffix, path] :
         {std::pair{"/", QByteArray("/v1/auth/google")}, std::pair{"//", QByteArray("/v1//auth/google")}}) {
        http.enqueue(signInReply({}));
        const auto service =
            makeService(http.url(QStringLiteral("/v1")).toString() + QString::fromLatin1(suffix));
        EXPECT_TRUE(runTask(service->signIn(AuthProvider::google, QStringLiteral("t"))).ok());
        EXPECT_EQ(http.requests().last().path, path);
    }
}

TEST_F(WithScriptedBackend, UnusableRepliesAreRecordedAndStoreNoToken) {
    const AuthService::Result empty =
        signInReplying(signInReply({{QStringLiteral("sessionToken"), QString()}}));
    EXPECT_EQ(empty.error, AuthError::decoding(QStringLiteral("empty sessionToken or accountID")));
    EXPECT_EQ(auth->state().lastError,
              QStringLiteral("Sign-in response not understood: empty sessionToken or accountID"));
    EXPECT_FALSE(storedToken());
    EXPECT_FALSE(auth->isSignedIn());

    const AuthService::Result missing = signInReplying(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("accountID"), QStringLiteral("a")}}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error->kind(), AuthError::Kind::decoding);

    const QByteArray long300 = QByteArray(150, 'a') + QByteArray(150, 'b');
    const AuthService::Result failed = signInReplying(ScriptedResponse::withBody(500, long300));
    EXPECT_EQ(failed.error->description(),
              QStringLiteral("Sign-in server error 500: ") + QString::fromLatin1(long300.left(200)));
    EXPECT_EQ(auth->state().lastError, failed.error->description());
}

// A 503 that carries Retry-After is a busy server (work that got no thread, a database that is
// down), told as such wherever the account asks the backend. One without it is a sign-in method the
// server has not set up only on a sign-in with that method's token; the code exchange and the
// account's refresh say what failed, with the server's reason. A sign-in records what it was told;
// a refresh changes nothing.
TEST_F(WithScriptedBackend, ABusyServerIsNotToldAsAnUnsetSignInMethod) {
    const QString busy = QStringLiteral("The server is busy right now \u2014 try again in a moment.");
    const QByteArray busyBody = R"({"reason":"The server is busy \u2014 try again shortly"})";
    struct Reply {
        const char* what;
        ScriptedResponse reply;
        bool busy;
        QString reason;
    };
    const Reply replies[] = {
        {"Retry-After in seconds",
         ScriptedResponse::withBody(503, busyBody, "application/json").header("Retry-After", "5"),
         true,
         {}},
        {"Retry-After as a date",
         ScriptedResponse::withBody(503, busyBody, "application/json")
             .header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
         true,
         {}},
        {"no Retry-After",
         ScriptedResponse::withJson(503,
                                    QJsonObject{{QStringLiteral("reason"), QStringLiteral("not set up")}}),
         false, QStringLiteral("not set up")},
        {"an empty Retry-After",
         ScriptedResponse::withBody(503, "Service Unavailable").header("Retry-After", ""), false,
         QStringLiteral("Service Unavailable")},
    };
    enum class Operation { handoff, providerSignIn, refresh };
    const std::pair<Operation, const char*> operations[] = {
        {Operation::handoff, "the code exchange"},
        {Operation::providerSignIn, "a sign-in with Google"},
        {Operation::refresh, "the refresh"},
    };
    for (const Reply& r : replies) {
        for (const auto& [operation, what] : operations) {
            SCOPED_TRACE(std::string(r.what) + " to " + what);
            dir.write(QStringLiteral("auth.json"), R"({"accountID": "acct-1", "providers": ["google"]})");
            secrets->put(kService, kTokenItem, QStringLiteral("tok"));
            const auto service = makeService(http.url(QStringLiteral("/v1")).toString());
            const AuthState before = service->state();
            http.enqueue(r.reply);
            AuthService::Result result;
            switch (operation) {
            case Operation::handoff: {
                const QString state =
                    QUrlQuery(service->beginWebSignIn()).queryItemValue(QStringLiteral("state"));
                result = runTask(service->exchangeHandoff(QStringLiteral("code"), state));
                break;
            }
            case Operation::providerSignIn:
                result = runTask(service->signIn(AuthProvider::google, QStringLiteral("id-token")));
                break;
            case Operation::refresh:
                result = runTask(service->refreshFromServer());
                break;
            }
            ASSERT_FALSE(result.ok());
            const bool unsetMethod = !r.busy && operation == Operation::providerSignIn;
            const QString expected =
                r.busy ? busy
                : unsetMethod
                    ? QStringLiteral("Sign in with Google isn't available yet (server not configured)")
                    : QStringLiteral("Sign-in server error 503: ") + r.reason;
            EXPECT_EQ(result.error->description(), expected);
            EXPECT_EQ(result.error->kind(), r.busy        ? AuthError::Kind::serverBusy
                                            : unsetMethod ? AuthError::Kind::providerNotConfigured
                                                          : AuthError::Kind::http);
            // The session stays whatever was answered.
            EXPECT_EQ(service->state().accountID, before.accountID);
            EXPECT_EQ(storedToken(), QStringLiteral("tok"));
            EXPECT_EQ(service->state().lastError,
                      operation == Operation::refresh ? std::nullopt : std::optional<QString>(expected));
        }
    }
}

// The server's reason, where an error's body gives one, instead of its JSON.
TEST_F(WithScriptedBackend, ErrorsQuoteTheServersReason) {
    const std::pair<ScriptedResponse, QString> cases[] = {
        {ScriptedResponse::withJson(
             500, QJsonObject{{QStringLiteral("reason"), QStringLiteral("Storage failed")}}),
         QStringLiteral("Sign-in server error 500: Storage failed")},
        {ScriptedResponse::withJson(429, QJsonObject{{QStringLiteral("reason"), QString(250, u'w')}}),
         QStringLiteral("Sign-in server error 429: ") + QString(200, u'w')},
        {ScriptedResponse::withBody(500, R"({"error":"boom"})", "application/json"),
         QStringLiteral(R"(Sign-in server error 500: {"error":"boom"})")},
        {ScriptedResponse::withBody(502, "Bad Gateway"),
         QStringLiteral("Sign-in server error 502: Bad Gateway")},
    };
    for (const auto& [reply, expected] : cases) {
        const AuthService::Result failed = signInReplying(reply);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error->description(), expected);
        EXPECT_EQ(auth->state().lastError, expected);
    }
}

TEST_F(WithScriptedBackend, ARefreshReplacesTheIdentityButNeverTheExpiry) {
    ASSERT_TRUE(
        signInReplying(signInReply({{QStringLiteral("expiresAt"), QStringLiteral("2025-05-01T00:00:00Z")}}))
            .ok());
    http.enqueue(ScriptedResponse::withJson(
        200, QJsonObject{{QStringLiteral("accountID"), QStringLiteral("acct-1")},
                         {QStringLiteral("providers"), QJsonArray{QStringLiteral("apple")}},
                         {QStringLiteral("createdAt"), QStringLiteral("2024-01-02T03:04:05.5Z")}}));
    ASSERT_TRUE(runTask(auth->refreshFromServer()).ok());
    EXPECT_EQ(http.requests().last().header("Authorization"), QByteArray("Bearer tok"));
    EXPECT_FALSE(auth->state().email);
    EXPECT_EQ(auth->state().providers, QStringList{QStringLiteral("apple")});
    EXPECT_EQ(auth->state().createdAt, at("2024-01-02T03:04:05Z"));
    EXPECT_EQ(auth->state().expiresAt, at("2025-05-01T00:00:00Z"));

    http.enqueue(ScriptedResponse::withJson(
        200, QJsonObject{{QStringLiteral("accountID"), QStringLiteral("acct-1")}}));
    ASSERT_TRUE(runTask(auth->refreshFromServer()).ok());
    EXPECT_TRUE(auth->state().providers.isEmpty());

    // Failures other than an expired session change nothing.
    const AuthState before = auth->state();
    http.enqueue(ScriptedResponse::withBody(502, "gateway"));
    EXPECT_EQ(runTask(auth->refreshFromServer()).error, AuthError::http(502, QStringLiteral("gateway")));
    http.enqueue(
        ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("email"), QStringLiteral("x")}}));
    EXPECT_EQ(runTask(auth->refreshFromServer()).error->kind(), AuthError::Kind::decoding);
    EXPECT_EQ(auth->state(), before);
}

TEST_F(AuthServiceTest, WithoutANetworkSignInFailsAndSignOutStillEnds) {
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    secrets->put(kService, kTokenItem, QStringLiteral("old-token"));
    dir.write(QStringLiteral("auth.json"), R"({"accountID": "acct-9", "providers": []})");
    const auto auth = makeService(QStringLiteral("http://127.0.0.1:%1/v1").arg(closedPort));
    EXPECT_EQ(auth->state().accountID, QStringLiteral("acct-9"));

    const AuthService::Result failed = runTask(auth->signIn(AuthProvider::google, QStringLiteral("t")));
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error->description().startsWith(QStringLiteral("Sign-in server error -1: ")))
        << failed.error->description().toStdString();
    EXPECT_GT(failed.error->description().size(), 26);
    EXPECT_EQ(auth->state().lastError, failed.error->description());
    EXPECT_EQ(auth->state().accountID, QStringLiteral("acct-9"));

    runTask(auth->logout());
    EXPECT_EQ(auth->state(), AuthState());
    EXPECT_FALSE(storedToken());
}

TEST_F(AuthServiceTest, CodesAndTokensNeverGoToARemoteHostInTheClear) {
    LogCapture log;
    const auto auth = makeService(QStringLiteral("http://backend.example.com/v1"));
    const AuthService::Result refused = runTask(auth->signIn(AuthProvider::google, QStringLiteral("t")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->kind(), AuthError::Kind::notConfigured);
    EXPECT_TRUE(refused.error->description().contains(QStringLiteral("https://")));
    const auto bad = makeService(QStringLiteral("not a url at all"));
    EXPECT_EQ(runTask(bad->signIn(AuthProvider::google, QStringLiteral("t"))).error->description(),
              QStringLiteral("Sign-in not configured: bad backend URL: not a url at all"));
}

TEST(AuthStateTest, TheFileKeepsOnlyWhatIsThere) {
    AuthState state;
    EXPECT_EQ(state.toJson().toObject(), QJsonObject({{QStringLiteral("accountID"), QString()},
                                                      {QStringLiteral("providers"), QJsonArray()}}));
    EXPECT_EQ(AuthState::fromJson(QJsonObject()), AuthState());
    state = AuthState{QStringLiteral("a"),        QStringLiteral("e@x"),      {QStringLiteral("google")},
                      at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"), QStringLiteral("oops")};
    EXPECT_EQ(AuthState::fromJson(state.toJson()), state);
    EXPECT_FALSE(AuthState().isSignedIn());
    EXPECT_TRUE(state.isSignedIn());
}

} // namespace
