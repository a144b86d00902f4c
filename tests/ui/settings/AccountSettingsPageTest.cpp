// The Account page against the real backend in process: the account as /auth/me tells it, the
// sign-in methods, a sign-out that is still running, and the sync between computers with its
// manual sync, whose message belongs to the window.
#include "AccountAdvancedFixture.h"

#include "account/ActivationURL.h"
#include "support/OpenedUrls.h"
#include "support/TestBrowser.h"
#include "ui/kit/StatusPill.h"
#include "ui/kit/ToggleSwitch.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrlQuery>

namespace wobblefen::test {
namespace {

class BrowserCatcher final : public QObject {
    Q_OBJECT
public:
    BrowserCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~BrowserCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

using AccountPage = AccountAdvancedTest;

TEST(AccountProviders, NamesAppleAndGoogleOnlyAsSentInLowerCase) {
    EXPECT_EQ(AccountSettingsPage::providersText({"google", "apple"}), "Google + Apple");
    EXPECT_EQ(AccountSettingsPage::providersText({"Apple", "github"}), "Apple + github");
    EXPECT_EQ(AccountSettingsPage::providersText({}), "");
}

TEST_F(AccountPage, ShowsTheAccountTheBackendTellsAndSignsOutOnce) {
    signIn("subject-ada", QStringLiteral("ada@example.com"));
    makeCoordinator();
    open();
    AccountSettingsPage& page = accountPage();
    // Each showing checks the stored session against /auth/me, which brings the address and method.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("accountEmail"); }, 5000));
    EXPECT_EQ(text("accountEmail"), "ada@example.com");
    EXPECT_EQ(text("accountProviders"), "Google");
    EXPECT_EQ(view().findChild<StatusPill*>("accountStatusPill")->text(), "Signed in");

    holding->holdRemovals = true;
    press("signOutButton");
    EXPECT_TRUE(page.signOutBusy());
    EXPECT_EQ(text("signOutButton"), QString("Signing out\u2026"));
    EXPECT_FALSE(page.signOutButton()->isEnabled());
    QTest::qWait(100);
    // A press while it runs starts nothing more.
    QTest::mouseClick(page.signOutButton(), Qt::LeftButton);
    EXPECT_TRUE(page.signOutBusy());
    // The backend has ended the session already; the page waits for the keyring.
    EXPECT_FALSE(backend.sessions().sessionAccount(token).has_value());

    holding->holdRemovals = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.signOutBusy(); }, 5000));
    settle();
    EXPECT_EQ(view().findChild<StatusPill*>("accountStatusPill")->text(), "Not signed in");
    EXPECT_TRUE(shown("signInButton"));
    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_EQ(page.signOutMessage(), "signed out");
    EXPECT_FALSE(runTask(keychain->read(KeychainHelper::sessionTokenAccount)).has_value());
}

TEST_F(AccountPage, ShowsTheStoredMethodsAsTheyStand) {
    struct Case {
        QStringList providers;
        std::optional<QString> email;
        QString shown; // empty: no "Sign-in method" row
    };
    const Case cases[] = {
        {{"google", "apple"}, QStringLiteral("ada@example.com"), "Google + Apple"},
        {{"Apple"}, std::nullopt, "Apple"},
        {{}, QStringLiteral("ada@example.com"), ""},
        // What the server sends is text, never markup.
        {{"<b>okta</b>"}, QStringLiteral("<i>ada</i>@example.com"), "<b>okta</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.providers.join(',').toStdString());
        TearDown();
        writeAccount([&](AuthState& s) {
            s.accountID = "acct-1";
            s.email = c.email;
            s.providers = c.providers;
        });
        makeCoordinator();
        open();
        accountPage();
        EXPECT_EQ(shown("accountProviders"), !c.shown.isEmpty());
        if (!c.shown.isEmpty())
            EXPECT_EQ(text("accountProviders"), c.shown);
        // Without an address the first row holds the pill alone.
        EXPECT_EQ(shown("accountEmail"), c.email.has_value());
        if (c.email) {
            EXPECT_EQ(text("accountEmail"), *c.email);
            EXPECT_EQ(view().findChild<QLabel*>("accountEmail")->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(AccountPage, SignInOpensASignInOfItsOwn) {
    BrowserCatcher browser;
    makeCoordinator();
    open();
    AccountSettingsPage& page = accountPage();
    EXPECT_EQ(view().findChild<StatusPill*>("accountStatusPill")->text(), "Not signed in");
    press("signInButton");
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl url = browser.opened.first();
    EXPECT_EQ(url.path(), QUrl(backend.baseUrl()).path() + "/auth/signin");
    // State and proof key, never the bare page.
    const QUrlQuery query(url);
    EXPECT_FALSE(query.queryItemValue("state").isEmpty());
    EXPECT_FALSE(query.queryItemValue("code_challenge").isEmpty());
    EXPECT_TRUE(page.signInButton());
}

TEST_F(AccountPage, WithoutABackendSignInSaysSoAndOpensNothing) {
    // The shipped deployment: no backend address.
    marketDir.write(QStringLiteral("market.json"),
                    QJsonDocument(QJsonObject{{QStringLiteral("backendBaseUrl"), QString()}}).toJson());
    // Web addresses, and a bare path as a page without a host would be.
    OpenedUrls opened({QStringLiteral("http"), QStringLiteral("https"), QString()});
    makeCoordinator();
    open();
    AccountSettingsPage& page = accountPage();
    EXPECT_FALSE(shown("signInMessage"));
    press("signInButton");
    EXPECT_TRUE(opened.urls().isEmpty());
    EXPECT_TRUE(shown("signInMessage"));
    EXPECT_EQ(text("signInMessage"), "No account server is set up for this build.");
    EXPECT_EQ(page.signInMessage(), "No account server is set up for this build.");
}

TEST_F(AccountPage, TheManualSyncReportsAndItsMessageOutlivesThePage) {
    signIn("subject-sync", QStringLiteral("sync@example.com"));
    makeCoordinator();
    open();
    accountPage();
    // Off: the switch alone.
    EXPECT_TRUE(shown("cloudSyncToggle"));
    EXPECT_FALSE(shown("syncNowButton"));
    EXPECT_FALSE(shown("cloudSyncMessage"));

    press("cloudSyncToggle");
    EXPECT_TRUE(stored().cloudSyncEnabled);
    EXPECT_TRUE(shown("syncNowButton"));
    EXPECT_FALSE(shown("cloudSyncMessage"));

    // A first sync uploads what this computer has; the next has nothing to do.
    runTask(coordinator->syncNow());
    press("syncNowButton");
    EXPECT_EQ(text("syncNowButton"), QString("Syncing\u2026"));
    EXPECT_FALSE(find("syncNowButton")->isEnabled());
    // Left while it runs: the window still hears the answer.
    view().setSelectedCategory(SettingsCategory::appearance);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().cloudSyncBusy; }, 10000));
    EXPECT_EQ(state().cloudSyncMessage, "everything up to date");
    accountPage();
    EXPECT_TRUE(shown("cloudSyncMessage"));
    EXPECT_EQ(text("cloudSyncMessage"), "everything up to date");
    EXPECT_EQ(text("syncNowButton"), "Sync now");

    press("cloudSyncToggle");
    EXPECT_FALSE(stored().cloudSyncEnabled);
    EXPECT_FALSE(shown("cloudSyncMessage"));
    EXPECT_FALSE(shown("syncNowButton"));
    press("cloudSyncToggle");
    EXPECT_EQ(text("cloudSyncMessage"), "everything up to date");
    EXPECT_TRUE(shown("cloudSyncMessage"));
}

// A session the backend no longer knows: the open page shows the signed-out state with its
// button as soon as a sync meets the refusal, beside the sync's message, without being reopened.
TEST_F(AccountPage, ASessionTheBackendForgotShowsSignedOutAtTheRefusal) {
    signIn("subject-gone", QStringLiteral("gone@example.com"));
    makeCoordinator();
    open();
    AccountSettingsPage& page = accountPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("accountEmail"); }, 5000));
    press("cloudSyncToggle");

    ASSERT_TRUE(backend.sessions().endSession(token));
    press("syncNowButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().cloudSyncBusy; }, 10000));
    settle();
    EXPECT_EQ(text("cloudSyncMessage"),
              "Cloud sync: the backend refused the sign-in (401) \u2014 sign in again");
    EXPECT_EQ(view().findChild<StatusPill*>("accountStatusPill")->text(), "Not signed in");
    EXPECT_TRUE(shown("signInButton"));
    EXPECT_FALSE(shown("signOutButton"));
    EXPECT_TRUE(page.signInButton());
    // The data stays: the settings the page wrote are still there.
    EXPECT_TRUE(stored().cloudSyncEnabled);

    // Signed in afresh in the browser: the refusal of the ended session goes with it, on the page
    // and in the window's state, whether the page is open or opened afterwards.
    for (const bool pageOpen : {true, false}) {
        SCOPED_TRACE(pageOpen ? "page open" : "page opened afterwards");
        if (!pageOpen) {
            runTask(coordinator->signOutAccount());
            state().cloudSyncMessage = QStringLiteral("Cloud sync: an earlier message");
            view().setSelectedCategory(SettingsCategory::appearance);
        }
        OpenedUrls opened;
        coordinator->openSignIn();
        ASSERT_FALSE(opened.urls().isEmpty());
        TestBrowser signInBrowser;
        const auto handoff = ActivationURL::handoff(
            QString::fromUtf8(signInBrowser.signIn(opened.urls().constLast()).location()));
        ASSERT_TRUE(handoff);
        runTask(coordinator->handleAuthHandoff(handoff->code, handoff->state));
        accountPage();
        settle();
        EXPECT_EQ(view().findChild<StatusPill*>("accountStatusPill")->text(), "Signed in");
        EXPECT_TRUE(state().cloudSyncMessage.isEmpty());
        EXPECT_FALSE(shown("cloudSyncMessage"));
        EXPECT_TRUE(shown("syncNowButton"));
    }
}

} // namespace
} // namespace wobblefen::test

#include "AccountSettingsPageTest.moc"
