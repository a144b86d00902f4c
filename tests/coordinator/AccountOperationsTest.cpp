// The coordinator's account operations: the browser sign-in from the page it opens to the status
// it tells, the start-up refresh of a stored session and signing out, against the real backend and
// a scripted one.
#include "AccountFixture.h"

#include "account/ActivationURL.h"
#include "account/AuthService.h"
#include "support/LoopbackHttpServer.h"
#include "support/OpenedUrls.h"
#include "support/TestBrowser.h"

#include <QUrlQuery>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class AccountOperationsTest : public AccountTest {
protected:
    std::unique_ptr<VovCoordinator> coordinator = makeOther(dir, keychain);

    // Opens the sign-in page through the coordinator, as the settings and setup screens do.
    QUrl openSignInPage() {
        OpenedUrls opened;
        coordinator->openSignIn();
        return opened.urls().isEmpty() ? QUrl() : opened.urls().constLast();
    }

    std::optional<QString> storedToken() { return runTask(keychain->read(KeychainHelper::sessionTokenAccount)); }
};

} // namespace

TEST_F(AccountOperationsTest, TheBrowserSignInIsAnsweredOnceAndTellsWhoSignedIn) {
    const QUrl page = openSignInPage();
    ASSERT_TRUE(page.isValid());
    EXPECT_EQ(page.toString(QUrl::RemoveQuery), backend.baseUrl() + QStringLiteral("/auth/signin"));
    const QUrlQuery query(page);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("src")), QStringLiteral("app"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);

    TestBrowser browser;
    const auto handoff = ActivationURL::handoff(QString::fromUtf8(browser.signIn(page).location()));
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->state, query.queryItemValue(QStringLiteral("state")));
    EXPECT_TRUE(coordinator->auth().awaitsHandoff(handoff->state));

    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(handoff->code, handoff->state)),
              QStringLiteral("signed in as ada@example.com"));
    EXPECT_TRUE(coordinator->authStatus().isSignedIn());
    EXPECT_EQ(coordinator->authStatus(), coordinator->auth().state());

    // The same URL again (or anyone else's) is no sign-in of this app's.
    EXPECT_FALSE(coordinator->auth().awaitsHandoff(handoff->state));
    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(handoff->code, handoff->state)),
              QStringLiteral("Sign-in was rejected — try again"));
    EXPECT_TRUE(coordinator->authStatus().isSignedIn()) << "the session stays";

    EXPECT_EQ(runTask(coordinator->signOutAccount()), QStringLiteral("signed out"));
    EXPECT_FALSE(coordinator->authStatus().isSignedIn());
    EXPECT_FALSE(storedToken());
}

TEST_F(AccountOperationsTest, ASignInPageIsAnsweredWithinTenMinutesOnly) {
    const QUrl page = openSignInPage();
    TestBrowser browser;
    const auto handoff = ActivationURL::handoff(QString::fromUtf8(browser.signIn(page).location()));
    ASSERT_TRUE(handoff);
    clock->advance(AuthService::kSignInLifetimeSeconds);
    EXPECT_TRUE(coordinator->auth().awaitsHandoff(handoff->state)) << "exactly ten minutes";
    clock->advance(1);
    EXPECT_FALSE(coordinator->auth().awaitsHandoff(handoff->state));
    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(handoff->code, handoff->state)),
              QStringLiteral("Sign-in was rejected — try again"));
    EXPECT_FALSE(coordinator->authStatus().isSignedIn());
    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(QString(), handoff->state)),
              QStringLiteral("Sign-in not configured: empty handoff code"));
}

TEST_F(AccountOperationsTest, SessionsTheBackendCallsExpiredAreToldAsSuch) {
    LoopbackHttpServer scripted;
    int meStatus = 401;
    scripted.setHandler([&meStatus](const RecordedRequest& request) {
        if (request.path == "/auth/exchange")
            return ScriptedResponse::withJson(200, QJsonObject{{QStringLiteral("sessionToken"), QStringLiteral("tok-1")},
                                                               {QStringLiteral("accountID"), QStringLiteral("acc-1")},
                                                               {QStringLiteral("email"), QStringLiteral("ada@example.com")}});
        if (request.path == "/auth/me")
            return ScriptedResponse::withBody(meStatus, "boom");
        return ScriptedResponse::withBody(404, "");
    });
    writeMarket(scripted.url().toString());
    coordinator = makeOther(dir, keychain);

    // Signed in, then at once found expired by the follow-up: that is what the user is told.
    const QString state = QUrlQuery(openSignInPage()).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(QStringLiteral("code-1"), state)),
              QStringLiteral("Your session expired — sign in again"));
    EXPECT_FALSE(coordinator->authStatus().isSignedIn());
    EXPECT_FALSE(storedToken());
    EXPECT_EQ(scripted.requests().at(0).json().toObject().value(QStringLiteral("code_verifier")).toString().size(),
              43);

    // The start-up refresh: without a session no request; an expired one is not logged; any
    // other failure is.
    const int requests = scripted.requestCount();
    runTask(coordinator->refreshAccountStatus());
    EXPECT_EQ(scripted.requestCount(), requests);
    EXPECT_FALSE(log.contains(QStringLiteral("account refresh failed")));

    runTask(keychain->write(KeychainHelper::sessionTokenAccount, QStringLiteral("tok-2")));
    meStatus = 500;
    runTask(coordinator->refreshAccountStatus());
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: account refresh failed: Sign-in server error 500: boom")));
    log.clear();
    meStatus = 401;
    runTask(coordinator->refreshAccountStatus());
    EXPECT_FALSE(log.contains(QStringLiteral("account refresh failed")));
    EXPECT_FALSE(storedToken());

    // Signing out without a session asks nothing of the backend.
    const int before = scripted.requestCount();
    EXPECT_EQ(runTask(coordinator->signOutAccount()), QStringLiteral("signed out"));
    EXPECT_EQ(scripted.requestCount(), before);
}

// A busy server (503 with Retry-After) is told as busy at the sign-in's hand-off and in the log of
// the start-up refresh, never as a sign-in method that is not set up; the session stays.
TEST_F(AccountOperationsTest, ABusyServerIsToldAsBusyAtSignInAndAtStart) {
    LoopbackHttpServer scripted;
    scripted.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::withBody(503, R"({"reason":"The server is busy \u2014 try again shortly"})",
                                          "application/json")
            .header("Retry-After", "2");
    });
    writeMarket(scripted.url().toString());
    coordinator = makeOther(dir, keychain);
    const QString busy = QStringLiteral("The server is busy right now \u2014 try again in a moment.");

    const QString state = QUrlQuery(openSignInPage()).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(runTask(coordinator->handleAuthHandoff(QStringLiteral("code-1"), state)), busy);
    EXPECT_FALSE(coordinator->authStatus().isSignedIn());

    runTask(keychain->write(KeychainHelper::sessionTokenAccount, QStringLiteral("tok-1")));
    dir.write(QStringLiteral("auth.json"), R"({"accountID": "acct-1", "providers": []})");
    coordinator = makeOther(dir, keychain);
    runTask(coordinator->refreshAccountStatus());
    EXPECT_EQ(log.count(QStringLiteral("rurez: account refresh failed: ") + busy), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("isn't available yet")));
    EXPECT_TRUE(coordinator->authStatus().isSignedIn());
    EXPECT_EQ(storedToken(), QStringLiteral("tok-1"));
}
