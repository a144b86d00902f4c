#pragma once

#include "app/VovDelegate.h"
#include "coordinator/VovCoordinator.h"
#include "llm/OpenAICompatibleProvider.h"
#include "platform/DesktopWindows.h"
#include "records/KeychainHelper.h"
#include "records/SettingsStore.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FakeDesktopLook.h"
#include "support/FakeLoginItems.h"
#include "support/FakeMonotonicClock.h"
#include "support/FakeRandomSource.h"
#include "support/FakeScheduler.h"
#include "support/FakeScreenCapturer.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSoundPlayer.h"
#include "support/TempDataDir.h"
#include "ui/pet/RurezCaption.h"
#include "ui/pet/RurezView.h"
#include "ui/pet/RurezWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace wobblefen::test {

// The shell with the chat panel's operations counted (and carried out only when asked).
class RecordingDelegate final : public VovDelegate {
public:
    using VovDelegate::VovDelegate;

    void showChatOverlay() override {
        ++shows;
        if (passThrough)
            VovDelegate::showChatOverlay();
    }
    void toggleChatOverlay() override {
        ++toggles;
        if (passThrough)
            VovDelegate::toggleChatOverlay();
    }
    void dismissChatOverlay() override {
        ++dismissals;
        if (passThrough)
            VovDelegate::dismissChatOverlay();
    }

    // Carries the operations out as well, with the real chat panel.
    bool passThrough = false;

    int shows = 0;
    int toggles = 0;
    int dismissals = 0;
};

// The shell over a coordinator in a temp data folder with fake services; launch() runs the launch
// sequence and lets its queued steps run.
class ShellTest : public ::testing::Test {
protected:
    void TearDown() override { delegate.reset(); }

    VovDelegateDependencies dependencies() {
        VovDelegateDependencies deps;
        deps.makeCoordinator = [this] {
            VovCoordinatorDependencies services;
            services.clock = clock;
            services.scheduler = scheduler;
            services.keychain = std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
            services.calendar = std::make_shared<FakeCalendarProvider>();
            services.environment = environment;
            services.capturer = capturer;
            auto made = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
            if (beforeLaunch)
                made->settings().update(beforeLaunch);
            return made;
        };
        deps.desktopLook = desktopLook;
        deps.loginItems = loginItems;
        deps.quitAction = quitAction;
        deps.sounds = sounds;
        deps.desktopWindows = desktopWindows;
        deps.animationClock = animationClock;
        deps.random = random;
        deps.makeSetupView = [this](VovCoordinator&, std::function<void()> onFinish,
                                    std::function<void()> onSkip) {
            finishSetup = std::move(onFinish);
            skipSetup = std::move(onSkip);
            auto* view = new QLabel(QStringLiteral("Welcome"));
            view->setObjectName(QStringLiteral("setupView"));
            return view;
        };
        return deps;
    }

    void launch() {
        delegate = std::make_unique<RecordingDelegate>(dependencies());
        delegate->applicationDidFinishLaunching();
        settle();
        // The tray icon and the hot keys follow the pet's first frame.
        (void)QTest::qWaitFor([this] { return delegate->statusItem() != nullptr; }, 2000);
    }

    // Lets queued calls (the settings groups, the launch task) run.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The chat's main lane talks to the test's own model server.
    void useModelServer(const QUrl& baseURL) {
        delegate->coordinator()->setMainProviderOverride(std::make_shared<OpenAICompatibleProvider>(
            LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                             .baseURL = baseURL,
                             .modelID = QStringLiteral("test-model"),
                             .apiKey = QStringLiteral("sk-test")},
            &modelNetwork));
    }

    void updateSettings(const std::function<void(VovSettings&)>& change) {
        delegate->coordinator()->settings().update(change);
        settle();
    }

    RurezView& rurez() { return *delegate->rurez(); }
    RurezWindow& window() { return *delegate->window(); }
    RurezCaption& caption() { return *delegate->label(); }
    QString shownCaption() { return caption().isVisible() ? caption().text() : QString(); }

    TempDataDir dir;
    QNetworkAccessManager modelNetwork;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at("2025-03-07T09:30:00Z"));
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeSoundPlayer> sounds = std::make_shared<FakeSoundPlayer>();
    std::shared_ptr<DesktopWindows> desktopWindows = std::make_shared<NullDesktopWindows>();
    std::shared_ptr<FakeMonotonicClock> animationClock = std::make_shared<FakeMonotonicClock>(1000);
    std::shared_ptr<FakeRandomSource> random = std::make_shared<FakeRandomSource>();
    // What the coordinator reads of the environment (model lanes, the deployment file).
    Environment environment;
    // The screenshots of the chat; none: the desktop's.
    std::shared_ptr<FakeScreenCapturer> capturer;

    // The desktop's look, when a test gives one (none: the default palette decides).
    std::shared_ptr<FakeDesktopLook> desktopLook;
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    // The application's Quit, when a test gives one (main makes it).
    QAction* quitAction = nullptr;
    // Settings as they were before this launch (onboarding done unless a test says otherwise).
    std::function<void(VovSettings&)> beforeLaunch = [](VovSettings& s) { s.hasCompletedOnboarding = true; };
    std::function<void()> finishSetup;
    std::function<void()> skipSetup;
    std::unique_ptr<RecordingDelegate> delegate;
};

} // namespace wobblefen::test
