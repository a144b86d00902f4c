#include "SignInHelpers.h"

#include "server/storage/Database.h"

#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class SignInFlowTest : public ::testing::Test {
public:
    TestBrowser::Page exchange(const QString& code, const std::optional<QString>& verifier) {
        QJsonObject body{{QStringLiteral("code"), code}};
        if (verifier)
            body.insert(QStringLiteral("code_verifier"), *verifier);
        return browser.postJson(backend.url(QStringLiteral("/auth/exchange")), body);
    }
    TestBrowser::Page exchange(const AppSignIn& signIn) {
        return exchange(signIn.handoff->code, signIn.verifier);
    }

    BackendServer backend;
    TestBrowser browser;
};

TEST_F(SignInFlowTest, BrowserSignInHandsTheAppACodeThatBecomesASession) {
    const AppSignIn signIn = signInThroughBrowser(backend, browser);
    ASSERT_EQ(signIn.last.status, 302) << signIn.last.body.toStdString();
    ASSERT_TRUE(signIn.last.location().startsWith("wobblefen://auth?code="));
    ASSERT_TRUE(signIn.handoff);
    EXPECT_EQ(signIn.handoff->state, signIn.state);
    // The flow's cookie is gone once the callback has run.
    EXPECT_TRUE(browser.cookieHeaderFor(backend.url(QStringLiteral("/auth/callback/google"))).isEmpty());

    const TestBrowser::Page session = exchange(signIn);
    ASSERT_EQ(session.status, 200) << session.body.toStdString();
    const QString token = session.json().value(QStringLiteral("sessionToken")).toString();
    const QString accountID = session.json().value(QStringLiteral("accountID")).toString();
    EXPECT_EQ(token.size(), 43);
    EXPECT_FALSE(accountID.isEmpty());
    EXPECT_EQ(session.json().value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(session.json().value(QStringLiteral("expiresAt")).toString(),
              QStringLiteral("2025-04-06T09:30:00Z"));

    const TestBrowser::Page me = browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json().value(QStringLiteral("accountID")).toString(), accountID);
    EXPECT_EQ(me.json().value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(me.json().value(QStringLiteral("providers")).toArray(), QJsonArray{QStringLiteral("google")});
    EXPECT_EQ(me.json().value(QStringLiteral("createdAt")).toString(),
              QStringLiteral("2025-03-07T09:30:00Z"));

    const TestBrowser::Page out = browser.postJson(backend.url(QStringLiteral("/auth/logout")), {}, token);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.json().value(QStringLiteral("ok")).toBool(), true);
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 401);
    EXPECT_EQ(browser.postJson(backend.url(QStringLiteral("/auth/logout")), {}, token).status, 401);
}

TEST_F(SignInFlowTest, ASubjectKeepsItsAccount) {
    const auto accountOf = [this] {
        const AppSignIn signIn = signInThroughBrowser(backend, browser);
        return exchange(signIn).json().value(QStringLiteral("accountID")).toString();
    };
    const QString first = accountOf();
    EXPECT_EQ(accountOf(), first);
    backend.provider().setUser(QStringLiteral("someone-else"), QStringLiteral("bo@example.com"));
    EXPECT_NE(accountOf(), first);
}

TEST_F(SignInFlowTest, ACodeIsRefusedUsedTwiceLateOrWithoutItsVerifier) {
    struct Case {
        const char* name;
        std::function<TestBrowser::Page(SignInFlowTest&, const AppSignIn&)> attempt;
    };
    const QList<Case> cases{
        {"used twice",
         [](SignInFlowTest& t, const AppSignIn& s) {
             EXPECT_EQ(t.exchange(s).status, 200);
             return t.exchange(s);
         }},
        {"late",
         [](SignInFlowTest& t, const AppSignIn& s) {
             t.backend.age(10 * 60 + 1);
             return t.exchange(s);
         }},
        {"wrong verifier",
         [](SignInFlowTest& t, const AppSignIn& s) {
             return t.exchange(s.handoff->code, Pkce::makeVerifier());
         }},
        {"missing verifier",
         [](SignInFlowTest& t, const AppSignIn& s) { return t.exchange(s.handoff->code, std::nullopt); }},
        {"spent by a wrong verifier",
         [](SignInFlowTest& t, const AppSignIn& s) {
             EXPECT_EQ(t.exchange(s.handoff->code, Pkce::makeVerifier()).status, 401);
             return t.exchange(s);
         }},
        {"unknown code",
         [](SignInFlowTest& t, const AppSignIn& s) { return t.exchange(Pkce::randomToken(32), s.verifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a minute of its own, clear of the rate limit.
        backend.nextRateMinute();
        const AppSignIn signIn = signInThroughBrowser(backend, browser);
        ASSERT_TRUE(signIn.handoff);
        const TestBrowser::Page refused = c.attempt(*this, signIn);
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.reason(), QStringLiteral("The sign-in code was not accepted"));
        EXPECT_FALSE(refused.json().contains(QStringLiteral("sessionToken")));
    }
}

TEST_F(SignInFlowTest, MalformedExchangesAreRefusedWithAReason) {
    const QList<std::pair<QByteArray, QString>> cases{
        {"{not json", QStringLiteral("The request body must be a JSON object")},
        {"[\"code\"]", QStringLiteral("The request body must be a JSON object")},
        {"", QStringLiteral("The request body must be a JSON object")},
        {"{\"code\": 42, \"code_verifier\": \"x\"}", QStringLiteral("\"code\" must be a string")},
        {"{\"code\": \"abc\", \"code_verifier\": [1]}", QStringLiteral("\"code_verifier\" must be a string")},
        {"{\"code_verifier\": \"x\"}", QStringLiteral("\"code\" is missing")},
    };
    for (const auto& [body, reason] : cases) {
        SCOPED_TRACE(body.toStdString());
        const TestBrowser::Page page = browser.send("POST", backend.url(QStringLiteral("/auth/exchange")),
                                                    body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(page.status, 400);
        EXPECT_EQ(page.reason(), reason);
    }
}

TEST_F(SignInFlowTest, TheSignInPageRefusesLinksWithoutStateOrChallenge) {
    const QString challenge = Pkce::challenge(Pkce::makeVerifier());
    const QString state = Pkce::makeState();
    struct Case {
        QString query;
        int status;
        QString reason;
    };
    const QList<Case> cases{
        {QStringLiteral("src=app&code_challenge=%1&code_challenge_method=S256").arg(challenge), 400,
         QStringLiteral("The sign-in link has no valid state")},
        {QStringLiteral("src=app&state=%1&code_challenge_method=S256").arg(state), 400,
         QStringLiteral("The sign-in link has no valid code_challenge")},
        {QStringLiteral("src=app&state=%1&code_challenge=short&code_challenge_method=S256").arg(state), 400,
         QStringLiteral("The sign-in link has no valid code_challenge")},
        {QStringLiteral("src=app&state=%1&code_challenge=%2&code_challenge_method=plain")
             .arg(state, challenge),
         400, QStringLiteral("The sign-in link must use code_challenge_method S256")},
        {QStringLiteral("src=app&state=%1&code_challenge=%2").arg(state, challenge), 400,
         QStringLiteral("The sign-in link must use code_challenge_method S256")},
    };
    for (const QString& path : {QStringLiteral("/auth/signin?"), QStringLiteral("/auth/signin/google?")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QString(path + c.query).toStdString());
            const TestBrowser::Page page = browser.get(backend.url(path + c.query));
            EXPECT_EQ(page.status, c.status);
            EXPECT_EQ(page.reason(), c.reason);
            EXPECT_FALSE(page.header("Location"));
            EXPECT_FALSE(page.header("Set-Cookie"));
        }
    }
    const QString good =
        QStringLiteral("?state=%1&code_challenge=%2&code_challenge_method=S256").arg(state, challenge);
    const TestBrowser::Page unknown = browser.get(backend.url(QStringLiteral("/auth/signin/myspace") + good));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.reason(), QStringLiteral("Unknown sign-in method"));
    const TestBrowser::Page apple = browser.get(backend.url(QStringLiteral("/auth/signin/apple") + good));
    EXPECT_EQ(apple.status, 503);
    EXPECT_EQ(apple.reason(),
              QStringLiteral("Sign in with Apple isn't available yet (server not configured)"));
    // The page offers only what is set up.
    const TestBrowser::Page page =
        browser.get(backend.url(QStringLiteral("/auth/signin") + good + QStringLiteral("&src=app")));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("Sign in with Google"));
    EXPECT_FALSE(page.body.contains("Sign in with Apple"));
}

// The callback step by step: start, provider, and the callback URL the provider sent back.
struct Callback {
    QUrl url;
    QByteArray cookie;
};

Callback openFlow(BackendServer& backend, TestBrowser& browser, const AppSignIn& signIn) {
    const QUrl start =
        backend.url(QStringLiteral("/auth/signin/google?") + signIn.page(backend.baseUrl()).query());
    const TestBrowser::Page toProvider = browser.get(start);
    const TestBrowser::Page toCallback = browser.get(QUrl::fromEncoded(toProvider.location()));
    const QUrl callback = QUrl::fromEncoded(toCallback.location());
    return {callback, browser.cookieHeaderFor(callback)};
}

TEST_F(SignInFlowTest, ForgedOrReplayedCallbacksMakeNoCode) {
    const auto expectNoCode = [](const TestBrowser::Page& page) {
        EXPECT_EQ(page.status, 400);
        EXPECT_EQ(page.reason(),
                  QStringLiteral("This sign-in could not be verified \u2014 start again from the app"));
        EXPECT_FALSE(page.header("Location"));
    };

    {
        SCOPED_TRACE("opened in a browser that never started it");
        const Callback callback = openFlow(backend, browser, AppSignIn());
        TestBrowser other;
        expectNoCode(other.get(callback.url));
    }
    {
        SCOPED_TRACE("replayed with its cookie");
        const Callback callback = openFlow(backend, browser, AppSignIn());
        ASSERT_FALSE(callback.cookie.isEmpty());
        const TestBrowser::Page first = browser.get(callback.url);
        ASSERT_TRUE(first.location().startsWith("wobblefen://"));
        TestBrowser attacker;
        expectNoCode(attacker.send("GET", callback.url, QByteArray(), {{"Cookie", callback.cookie}}));
    }
    {
        SCOPED_TRACE("another flow's state");
        const Callback mine = openFlow(backend, browser, AppSignIn());
        TestBrowser other;
        const Callback theirs = openFlow(backend, other, AppSignIn());
        expectNoCode(browser.send("GET", theirs.url, QByteArray(), {{"Cookie", mine.cookie}}));
    }
    {
        SCOPED_TRACE("too late");
        const Callback callback = openFlow(backend, browser, AppSignIn());
        backend.age(10 * 60 + 1);
        expectNoCode(browser.get(callback.url));
    }
}

TEST(PostedCallbackTest, AProviderThatPostsTheCodeBackIsFollowedByAGetThatCarriesTheCookie) {
    BackendServer backend({[](server::ServerConfig& config) {
        config.providers[QStringLiteral("google")].responseMode = QStringLiteral("form_post");
    }});
    TestBrowser browser;
    const AppSignIn signIn;
    const QUrl start =
        backend.url(QStringLiteral("/auth/signin/google?") + signIn.page(backend.baseUrl()).query());
    const TestBrowser::Page toProvider = browser.get(start);
    ASSERT_TRUE(toProvider.location().contains("response_mode=form_post"));
    const QString page = QString::fromUtf8(browser.get(QUrl::fromEncoded(toProvider.location())).body);
    const auto field = [&page](const QString& pattern) {
        return QRegularExpression(pattern).match(page).captured(1).replace(QStringLiteral("&amp;"),
                                                                           QStringLiteral("&"));
    };
    const QUrl action(field(QStringLiteral("action=\"([^\"]+)\"")));
    const QByteArray body =
        "code=" + QUrl::toPercentEncoding(field(QStringLiteral("name=\"code\" value=\"([^\"]+)\""))) +
        "&state=" + QUrl::toPercentEncoding(field(QStringLiteral("name=\"state\" value=\"([^\"]+)\"")));

    // The provider's page posts from its own site, so the browser sends no Lax cookie with it.
    TestBrowser crossSite;
    const TestBrowser::Page posted =
        crossSite.send("POST", action, body, {{"Content-Type", "application/x-www-form-urlencoded"}});
    ASSERT_EQ(posted.status, 303);
    const QUrl onward = action.resolved(QUrl::fromEncoded(posted.location()));
    EXPECT_EQ(onward.path(), action.path());
    // The GET it leads to makes nothing without the cookie, and the hand-off with it.
    EXPECT_EQ(crossSite.get(onward).status, 400);
    const TestBrowser::Page landed = browser.get(onward);
    ASSERT_EQ(landed.status, 302) << landed.body.toStdString();
    const auto handoff = ActivationURL::handoff(QString::fromUtf8(landed.location()));
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->state, signIn.state);
}

TEST_F(SignInFlowTest, AServerStoppingWhileItWaitsOnTheProviderLeavesNothingBehind) {
    backend.provider().setTokenEndpointStatus(-1);
    const Callback callback = openFlow(backend, browser, AppSignIn());
    QNetworkAccessManager network;
    QNetworkRequest request(callback.url);
    request.setRawHeader("Cookie", callback.cookie);
    QNetworkReply* const reply = network.get(request);
    // The authorization and now the token request.
    ASSERT_TRUE(backend.provider().http().waitForRequests(2));
    backend.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    EXPECT_FALSE(reply->rawHeader("Location").startsWith("wobblefen://"));
    reply->deleteLater();
}

TEST_F(SignInFlowTest, SpoiledIdTokensMakeNoCode) {
    using Changes = FakeOpenIDProvider::TokenChanges;
    const QList<std::pair<const char*, Changes>> cases{
        {"signed with an unpublished key", Changes{.foreignKey = true}},
        {"signature altered", Changes{.tamperedSignature = true}},
        {"another audience", Changes{.audience = QStringLiteral("someone-elses-app")}},
        {"another issuer", Changes{.issuer = QStringLiteral("https://issuer.example")}},
        {"another nonce", Changes{.nonce = QStringLiteral("not-the-nonce")}},
        {"expired", Changes{.expiresIn = -1}},
        {"unsigned", Changes{.algorithm = QStringLiteral("none")}},
        {"no subject", Changes{.extraClaims = QJsonObject{{QStringLiteral("sub"), QString()}}}},
    };
    for (const auto& [name, changes] : cases) {
        SCOPED_TRACE(name);
        backend.nextRateMinute();
        backend.provider().setTokenChanges(changes);
        const AppSignIn signIn = signInThroughBrowser(backend, browser);
        EXPECT_EQ(signIn.last.status, 400);
        EXPECT_FALSE(signIn.handoff);
        EXPECT_FALSE(signIn.last.location().startsWith("wobblefen://"));
    }
    backend.provider().setTokenChanges({});
    backend.provider().setTokenEndpointStatus(500);
    const AppSignIn refused = signInThroughBrowser(backend, browser);
    EXPECT_EQ(refused.last.status, 400);
    EXPECT_FALSE(refused.handoff);
}

TEST_F(SignInFlowTest, ProviderIdTokensSignInDirectly) {
    const QUrl google = backend.url(QStringLiteral("/auth/google"));
    const QByteArray native = backend.provider().makeIdToken({}, FakeOpenIDProvider::kNativeClientId);
    const TestBrowser::Page ok =
        browser.postJson(google, {{QStringLiteral("idToken"), QString::fromLatin1(native)}});
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    EXPECT_FALSE(ok.json().value(QStringLiteral("sessionToken")).toString().isEmpty());
    EXPECT_EQ(ok.json().value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));

    using Changes = FakeOpenIDProvider::TokenChanges;
    for (const Changes& changes :
         {Changes{.foreignKey = true}, Changes{.audience = QStringLiteral("other")},
          Changes{.issuer = QStringLiteral("https://issuer.example")}, Changes{.expiresIn = -60}}) {
        const QByteArray token = backend.provider().makeIdToken(changes);
        const TestBrowser::Page refused =
            browser.postJson(google, {{QStringLiteral("idToken"), QString::fromLatin1(token)}});
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.reason(), QStringLiteral("The ID token was not accepted"));
    }
    EXPECT_EQ(browser.postJson(google, {{QStringLiteral("idToken"), QStringLiteral("not.a.token")}}).status,
              401);
    EXPECT_EQ(browser.postJson(google, {}).status, 400);
    EXPECT_EQ(browser.postJson(google, {{QStringLiteral("idToken"), 7}}).status, 400);

    const TestBrowser::Page apple =
        browser.postJson(backend.url(QStringLiteral("/auth/apple")),
                         {{QStringLiteral("idToken"), QString::fromLatin1(native)}});
    EXPECT_EQ(apple.status, 503);
    EXPECT_EQ(apple.reason(),
              QStringLiteral("Sign in with Apple isn't available yet (server not configured)"));
    const TestBrowser::Page other = browser.postJson(backend.url(QStringLiteral("/auth/myspace")),
                                                     {{QStringLiteral("idToken"), QStringLiteral("x")}});
    EXPECT_EQ(other.status, 404);
}

TEST_F(SignInFlowTest, AnExpiredSessionIsRefused) {
    const AppSignIn signIn = signInThroughBrowser(backend, browser);
    const QString token = exchange(signIn).json().value(QStringLiteral("sessionToken")).toString();
    backend.age(30 * 24 * 3600 - 1);
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 200);
    backend.age(1);
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 401);
    EXPECT_EQ(browser.get(backend.url(QStringLiteral("/auth/me"))).status, 401);
    EXPECT_EQ(
        browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), QStringLiteral("made-up")).status,
        401);

    // Expired rows do not pile up.
    const auto sessions = [this] {
        return server::Database::open(backend.database().config())
            ->rows(QStringLiteral("SELECT token_hash FROM sessions"))
            .size();
    };
    EXPECT_EQ(sessions(), 1);
    runTask(backend.server().purgeExpired());
    EXPECT_EQ(sessions(), 0);
}

TEST_F(SignInFlowTest, NoSecretIsKeptOrLogged) {
    LogCapture log;
    const AppSignIn signIn = signInThroughBrowser(backend, browser);
    const QString code = signIn.handoff->code;
    const QString token = exchange(signIn).json().value(QStringLiteral("sessionToken")).toString();
    const QString idToken =
        QString::fromLatin1(backend.provider().makeIdToken({}, FakeOpenIDProvider::kNativeClientId));
    const QString directToken =
        browser.postJson(backend.url(QStringLiteral("/auth/google")), {{QStringLiteral("idToken"), idToken}})
            .json()
            .value(QStringLiteral("sessionToken"))
            .toString();
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 200);
    EXPECT_EQ(browser.postJson(backend.url(QStringLiteral("/auth/logout")), {}, token).status, 200);

    const QStringList secrets{
        code, token, directToken, signIn.verifier, signIn.state, idToken, idToken.section(u'.', 2)};
    const QStringList stored = backend.database().allStoredText();
    const QStringList lines = log.lines();
    EXPECT_GE(lines.size(), 7);
    for (const QString& secret : secrets) {
        ASSERT_FALSE(secret.isEmpty());
        for (const QString& value : stored)
            EXPECT_FALSE(value.contains(secret)) << "stored: " << value.toStdString();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(secret)) << "logged: " << line.toStdString();
    }
    // The log names routes, never paths with their values or queries.
    EXPECT_TRUE(log.contains(QStringLiteral("served GET /v1/auth/callback/<provider> 302 in ")));
    EXPECT_TRUE(log.contains(QStringLiteral("served POST /v1/auth/exchange 200 in ")));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(u'?')) << line.toStdString();
}

TEST_F(SignInFlowTest, InstancesOnOneDatabaseShareCodesAndLimits) {
    const std::unique_ptr<server::WobblefenServer> other = backend.startAnother();
    const QString otherBase = other->backendBaseUrl();
    ASSERT_NE(otherBase, backend.baseUrl());

    const AppSignIn signIn = signInThroughBrowser(backend, browser);
    ASSERT_TRUE(signIn.handoff);
    const TestBrowser::Page session = browser.postJson(
        QUrl(otherBase + QStringLiteral("/auth/exchange")),
        {{QStringLiteral("code"), signIn.handoff->code}, {QStringLiteral("code_verifier"), signIn.verifier}});
    ASSERT_EQ(session.status, 200);
    const QString token = session.json().value(QStringLiteral("sessionToken")).toString();
    EXPECT_EQ(browser.getWithBearer(backend.url(QStringLiteral("/auth/me")), token).status, 200);
    EXPECT_EQ(exchange(signIn).status, 401);

    // A fresh minute: twenty exchanges pass across both instances, the twenty-first does not.
    backend.nextRateMinute();
    // The window's minute runs on the database's clock where it is told there (PostgreSQL).
    QElapsedTimer running;
    running.start();
    for (int i = 0; i < 20; ++i) {
        const QString base = i % 2 ? otherBase : backend.baseUrl();
        const TestBrowser::Page page = browser.postJson(QUrl(base + QStringLiteral("/auth/exchange")),
                                                        {{QStringLiteral("code"), Pkce::randomToken(32)},
                                                         {QStringLiteral("code_verifier"), signIn.verifier}});
        ASSERT_EQ(page.status, 401) << i;
    }
    const TestBrowser::Page limited = browser.postJson(QUrl(otherBase + QStringLiteral("/auth/exchange")),
                                                       {{QStringLiteral("code"), Pkce::randomToken(32)},
                                                        {QStringLiteral("code_verifier"), signIn.verifier}});
    EXPECT_EQ(limited.status, 429);
    const int retryAfter = limited.header("Retry-After").value_or("-1").toInt();
    EXPECT_LE(retryAfter, 60);
    EXPECT_GE(retryAfter, 60 - (running.elapsed() + 999) / 1000);
    EXPECT_FALSE(limited.reason().isEmpty());
}

} // namespace
