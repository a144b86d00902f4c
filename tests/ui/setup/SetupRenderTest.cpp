// The six steps of the setup assistant drawn at the window's size, in the light and the dark
// theme. Fails on a crash, an empty render, an unnamed button or a widget that spills out of its
// parent; with WOBBLEFEN_SCREENSHOT_DIR set it also saves the pictures there for a look.
#include "SetupFixture.h"

#include "../kit/KitTestHelpers.h"

#include "support/BackendServer.h"
#include "support/ImageColours.h"
#include "support/NoWebBrowser.h"
#include "ui/kit/RevizUvera.h"

#include <QDir>
#include <QScrollArea>
#include <QSet>

namespace wobblefen::test {
namespace {

using SetupRender = SetupFixture;

TEST_F(SetupRender, EveryStepInLightAndDark) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    makeCoordinator();
    store([](VovSettings& settings) {
        settings.roles = {AssistantRole::tutor};
        settings.companionPersona = CompanionPersona::deadpanRoommate;
    });
    calendar->access[CalendarEntity::events] = PermissionState::granted;
    runTask(coordinator->refresh());
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        makeView();
        ThemeEnvironment::setAppearance(view.get(), appearance);
        ThemeEnvironment::setReduceMotion(view.get(), true);
        for (int index = 0; index < SetupAssistantView::kStepCount; ++index) {
            const Step step = Step(index);
            view->setStep(step);
            QCoreApplication::processEvents();
            SCOPED_TRACE(std::string(name) + " step " + std::to_string(index));

            const QImage image = render(*view);
            ASSERT_EQ(image.size(), SetupAssistantView::kSize);
            EXPECT_GT(colourCount(image), 40) << "an empty render";
            EXPECT_TRUE(near(pixel(image, 4, 636), RevizUvera::background().resolve(appearance)));
            // The step fits the window's width: nothing scrolls sideways.
            QWidget* content = view->scrollArea()->widget();
            EXPECT_LE(content->width(), view->scrollArea()->viewport()->width());

            for (QAbstractButton* button : view->findChildren<QAbstractButton*>())
                EXPECT_FALSE(button->objectName().isEmpty()) << button->metaObject()->className();
            for (QWidget* widget : view->findChildren<QWidget*>()) {
                if (!widget->isVisible() || !widget->parentWidget() || widget == content)
                    continue;
                EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            }
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                EXPECT_TRUE(image.save(
                    QDir(folder).filePath(QStringLiteral("setup-%1-%2.png").arg(index).arg(name))));
            }
        }
    }
}

// The account step signed in, with an address too long for two lines, and the recap beside it.
TEST_F(SetupRender, SignedInWithALongAddress) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    dir.write(QStringLiteral("auth.json"),
              R"({"accountID": "acct-1", "providers": ["google"], "email": )"
              R"("a-very-long-student-address-that-keeps-going-and-going-on@a-rather-long-school-district-)"
              R"(domain-that-goes-on.example.edu"})");
    makeCoordinator();
    runTask(coordinator->refresh());
    ASSERT_TRUE(coordinator->authStatus().isSignedIn());
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        SCOPED_TRACE(name);
        makeView();
        ThemeEnvironment::setAppearance(view.get(), appearance);
        for (Step step : {Step::account, Step::done}) {
            view->setStep(step);
            QCoreApplication::processEvents();
            const QImage image = render(*view);
            EXPECT_GT(colourCount(image), 40) << "an empty render";
            EXPECT_LE(view->scrollArea()->widget()->width(), view->scrollArea()->viewport()->width());
            if (!folder.isEmpty())
                EXPECT_TRUE(image.save(QDir(folder).filePath(
                    QStringLiteral("setup-%1-%2-signed-in.png").arg(int(step)).arg(name))));
        }
    }
}

// The permissions step after both requests found the calendar store unreachable: the note under the
// calendar card is shown whole.
TEST_F(SetupRender, PermissionsWithTheCalendarStoreUnreachable) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    calendar->unreachableStore = QStringLiteral("Cannot find backend for the default calendar");
    for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
        const char* name = appearance == Appearance::Dark ? "dark" : "light";
        SCOPED_TRACE(name);
        makeView();
        ThemeEnvironment::setAppearance(view.get(), appearance);
        view->setStep(Step::permissions);
        for (const char* button : {"setupRequestButton_events", "setupRequestButton_reminders"})
            press(QString::fromLatin1(button));
        auto* note = find<QWidget>(QStringLiteral("setupCalendarUnreachable"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return note->isVisible(); }, 1000));
        QCoreApplication::processEvents();
        const QImage image = render(*view);
        EXPECT_GT(colourCount(image), 40) << "an empty render";
        EXPECT_TRUE(note->parentWidget()->rect().contains(note->geometry()));
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
        EXPECT_LE(view->scrollArea()->widget()->width(), view->scrollArea()->viewport()->width());
        if (!folder.isEmpty())
            EXPECT_TRUE(
                image.save(QDir(folder).filePath(QStringLiteral("setup-%1-%2-calendar-unreachable.png")
                                                     .arg(int(Step::permissions))
                                                     .arg(name))));
    }
}

// The account step after "Sign in…" opened no page: a build without a backend, and a desktop
// without a web browser, where the page's address is shown to copy.
TEST_F(SetupRender, SignInThatOpensNoPage) {
    const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR");
    BackendServer backend;
    NoWebBrowser noBrowser;
    const struct {
        const char* name;
        QString backendBaseUrl;
        bool showsAddress;
    } cases[] = {
        {"no-server", QString(), false},
        {"no-browser", backend.baseUrl(), true},
    };
    for (const auto& c : cases) {
        view.reset();
        makeCoordinator(c.backendBaseUrl);
        for (Appearance appearance : {Appearance::Light, Appearance::Dark}) {
            const char* name = appearance == Appearance::Dark ? "dark" : "light";
            SCOPED_TRACE(std::string(name) + " " + c.name);
            makeView();
            ThemeEnvironment::setAppearance(view.get(), appearance);
            view->setStep(Step::account);
            press("setupSignInButton");
            QCoreApplication::processEvents();
            const QImage image = render(*view);
            EXPECT_GT(colourCount(image), 40) << "an empty render";
            QWidget* message = view->findChild<QWidget*>(QStringLiteral("setupSignInMessage"));
            ASSERT_TRUE(message && message->isVisible());
            EXPECT_TRUE(message->parentWidget()->rect().contains(message->geometry()));
            QWidget* address = view->findChild<QWidget*>(QStringLiteral("setupSignInAddress"));
            ASSERT_TRUE(address);
            EXPECT_EQ(address->isVisible(), c.showsAddress);
            EXPECT_TRUE(address->parentWidget()->rect().contains(address->geometry()));
            EXPECT_LE(view->scrollArea()->widget()->width(), view->scrollArea()->viewport()->width());
            if (!folder.isEmpty())
                EXPECT_TRUE(
                    image.save(QDir(folder).filePath(QStringLiteral("setup-3-%1-%2.png").arg(name, c.name))));
        }
    }
}

} // namespace
} // namespace wobblefen::test
