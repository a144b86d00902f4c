// The sign-in hand-off through the shell, against the real backend: a later launch hands its URL
// over the one-app socket and the running app shows "Sign in"; URLs it did not ask for, and URLs
// that arrive before the launch, are logged without their code and ignored.
#include "ShellFixture.h"

#include "account/ActivationURL.h"
#include "account/AuthService.h"
#include "app/SingleInstance.h"
#include "app/SystemServices.h"
#include "support/BackendServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/NoWebBrowser.h"
#include "support/OpenedUrls.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/ShownAsWritten.h"
#include "support/TestBrowser.h"
#include "ui/settings/MainWindowView.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/setup/SetupAssistantView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrlQuery>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QMessageBox* signInAlert() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == QStringLiteral("signInAlert") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    }
    return nullptr;
}

// The sign-in address a screen shows for opening by hand, in a field it can be copied from but not
// changed in; empty when it is not shown.
QUrl shownAddress(QWidget* screen, const QString& objectName) {
    auto* field = screen->findChild<QLineEdit*>(objectName);
    if (!field || !field->isVisibleTo(screen))
        return QUrl();
    EXPECT_TRUE(field->isReadOnly());
    field->selectAll();
    EXPECT_EQ(field->selectedText(), field->text());
    return QUrl(field->text(), QUrl::StrictMode);
}

QString shownText(QWidget* screen, const QString& objectName) {
    auto* label = screen->findChild<QLabel*>(objectName);
    return label && label->isVisibleTo(screen) ? label->text() : QString();
}

class SignInHandoffTest : public ShellTest {
protected:
    SignInHandoffTest() {
        const QJsonObject market{{QStringLiteral("backendBaseUrl"), backend.baseUrl()}};
        marketDir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
        environment = Environment{{QStringLiteral("MARKET_CONFIG_PATH"), marketDir.file(QStringLiteral("market.json"))}};
    }

    // The browser's sign-in from the page the app opens, up to the hand-off URL it ends at.
    QString signInInBrowser() {
        OpenedUrls opened;
        delegate->coordinator()->openSignIn();
        if (opened.urls().isEmpty())
            return QString();
        return QString::fromUtf8(browser.signIn(opened.urls().constLast()).location());
    }

    BackendServer backend;
    TempDataDir marketDir;
    TestBrowser browser;
    LogCapture log;
};

} // namespace

TEST_F(SignInHandoffTest, ASecondLaunchHandsItsURLToTheRunningAppWhichShowsSignIn) {
    beforeLaunch = [](VovSettings& s) { s.hasCompletedOnboarding = false; };
    launch();
    ASSERT_TRUE(delegate->setupWindow() && delegate->setupWindow()->isVisible());
    SingleInstance running(dir.file(QStringLiteral("app.socket")));
    ASSERT_TRUE(running.listen());
    QObject::connect(&running, &SingleInstance::messageReceived, delegate.get(),
                     &VovDelegate::handleInstanceMessage);

    const QString handoff = signInInBrowser();
    ASSERT_TRUE(ActivationURL::handoff(handoff)) << handoff.toStdString();
    ASSERT_TRUE(SingleInstance::sendToRunning(running.socketPath(), {handoff}));
    ASSERT_TRUE(QTest::qWaitFor([] { return signInAlert(); }, 8000));
    QMessageBox* alert = signInAlert();
    EXPECT_EQ(alert->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("signed in as ada@example.com"));
    EXPECT_EQ(alert->parentWidget(), delegate->setupWindow()) << "over the setup window";
    EXPECT_TRUE(delegate->coordinator()->authStatus().isSignedIn());
    alert->close();
    settle();

    // The same URL again is no answer to a sign-in of this app's: logged without its code.
    const std::optional<AuthHandoff> used = ActivationURL::handoff(handoff);
    log.clear();
    ASSERT_TRUE(SingleInstance::sendToRunning(running.socketPath(), {handoff}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("ignoring unhandled URL")); }, 4000));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("rurez: ignoring unhandled URL: wobblefen://auth")});
    EXPECT_FALSE(log.lines().join(u'\n').contains(used->code));
    QTest::qWait(100);
    EXPECT_FALSE(signInAlert());
}

TEST_F(SignInHandoffTest, URLsBeforeTheLaunchWaitAndOnlyTheLastIsHandled) {
    delegate = std::make_unique<RecordingDelegate>(dependencies());
    delegate->openURLs({QStringLiteral("wobblefen://first?code=aaa")});
    delegate->openURLs({QStringLiteral("wobblefen://auth?code=secret-code&state=made-up"),
                        QStringLiteral("wobblefen://third?code=ccc")});
    EXPECT_EQ(delegate->pendingActivationURL(), QUrl(QStringLiteral("wobblefen://auth?code=secret-code&state=made-up")));
    delegate->applicationDidFinishLaunching();
    settle();
    EXPECT_FALSE(delegate->pendingActivationURL());
    // Not a sign-in this run started: logged by scheme and host, and nothing else happens.
    EXPECT_EQ(log.count(QStringLiteral("ignoring unhandled URL")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: ignoring unhandled URL: wobblefen://auth")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret-code")));
    EXPECT_FALSE(signInAlert());
    EXPECT_FALSE(delegate->coordinator()->authStatus().isSignedIn());
}

// A proxy in front of the backend answers the sign-in with its own error page: the alert shows its
// words as written, never a heading and a live link.
TEST_F(SignInHandoffTest, TheServersWordsShowAsWritten) {
    LoopbackHttpServer proxy;
    proxy.setHandler([](const RecordedRequest&) {
        return ScriptedResponse::withBody(502, outsideMarkup().toUtf8(), "text/html");
    });
    const QJsonObject market{{QStringLiteral("backendBaseUrl"), proxy.url().toString()}};
    marketDir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
    launch();
    OpenedUrls opened;
    delegate->coordinator()->openSignIn();
    ASSERT_EQ(opened.urls().size(), 1);
    const QString state = QUrlQuery(opened.urls().constFirst()).queryItemValue(QStringLiteral("state"));
    ASSERT_FALSE(state.isEmpty());
    delegate->openURLs({QStringLiteral("wobblefen://auth?code=c0de&state=") + state});
    ASSERT_TRUE(QTest::qWaitFor([] { return signInAlert(); }, 8000));
    QMessageBox* alert = signInAlert();
    ASSERT_TRUE(alert->informativeText().contains(outsideMarkup())) << alert->informativeText().toStdString();
    const ShownPlaces places = placesShowing(alert, outsideMarkup());
    EXPECT_FALSE(places.asWritten.isEmpty());
    EXPECT_EQ(places.garbled, QStringList());
    alert->close();
    settle();
}

// Without a web browser (none installed, no $BROWSER), "Sign in…" in the setup assistant and on
// the Account page says so and shows the sign-in page's address; opened by hand, it signs in.
TEST_F(SignInHandoffTest, WithoutAWebBrowserSignInShowsTheAddressToOpenByHand) {
    const QString noBrowser =
        QStringLiteral("No web browser could be opened. To sign in, open this address in a browser:");
    NoWebBrowser none;
    beforeLaunch = [](VovSettings& s) { s.hasCompletedOnboarding = false; };
    VovDelegateDependencies deps = dependencies();
    deps.makeSetupView = setupViewFactory();
    delegate = std::make_unique<RecordingDelegate>(std::move(deps));
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_TRUE(delegate->setupWindow());
    auto* setup = delegate->setupWindow()->findChild<SetupAssistantView*>();
    ASSERT_TRUE(setup);
    setup->setStep(SetupAssistantView::Step::account);
    settle();
    auto* setupSignIn = setup->findChild<QAbstractButton*>(QStringLiteral("setupSignInButton"));
    ASSERT_TRUE(setupSignIn && setupSignIn->isVisibleTo(setup));
    EXPECT_TRUE(shownAddress(setup, QStringLiteral("setupSignInAddress")).isEmpty());
    setupSignIn->click();
    settle();
    EXPECT_EQ(shownText(setup, QStringLiteral("setupSignInMessage")), noBrowser);
    const QUrl fromSetup = shownAddress(setup, QStringLiteral("setupSignInAddress"));
    ASSERT_TRUE(fromSetup.isValid() && !fromSetup.isEmpty());
    EXPECT_EQ(fromSetup.toString(QUrl::RemoveQuery), backend.baseUrl() + QStringLiteral("/auth/signin"));

    // The address is this sign-in's own: the browser it is pasted into hands the app back.
    delegate->openURLs({QString::fromUtf8(browser.signIn(fromSetup).location())});
    ASSERT_TRUE(QTest::qWaitFor([] { return signInAlert(); }, 8000));
    EXPECT_EQ(signInAlert()->informativeText(), QStringLiteral("signed in as ada@example.com"));
    signInAlert()->close();
    runTask(delegate->coordinator()->signOutAccount());
    settle();

    delegate->showMainWindow();
    auto* view = qobject_cast<SettingsView*>(delegate->settingsWindow()->mainWindow()->settingsView());
    ASSERT_TRUE(view);
    view->setSelectedCategory(SettingsCategory::account);
    settle();
    QWidget* page = view->currentPage();
    auto* accountSignIn = page->findChild<QAbstractButton*>(QStringLiteral("signInButton"));
    ASSERT_TRUE(accountSignIn && accountSignIn->isVisibleTo(page));
    accountSignIn->click();
    settle();
    EXPECT_EQ(shownText(page, QStringLiteral("signInMessage")), noBrowser);
    const QUrl fromPage = shownAddress(page, QStringLiteral("signInAddress"));
    ASSERT_FALSE(fromPage.isEmpty());
    EXPECT_NE(fromPage, fromSetup) << "a sign-in of its own";
    EXPECT_TRUE(delegate->coordinator()->auth().awaitsHandoff(
        QUrlQuery(fromPage).queryItemValue(QStringLiteral("state"))));
}
