#pragma once

#include "../kit/KitTestHelpers.h"

#include "coordinator/VovCoordinator.h"
#include "memory/ObservationStore.h"
#include "records/KeychainHelper.h"
#include "records/SettingsStore.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/FakeLoginItems.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// The fake keyring, whose reads can be held back (so the window stays unloaded) and let go.
class HeldSecretStore final : public SecretStore {
public:
    explicit HeldSecretStore(std::shared_ptr<FakeSecretStore> inner) : m_inner(std::move(inner)) {}

    bool held = false;

    QCoro::Task<std::optional<QString>> read(QString service, QString account) override {
        while (held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return co_await m_inner->read(service, account);
    }
    QCoro::Task<void> write(QString service, QString account, QString value) override {
        return m_inner->write(std::move(service), std::move(account), std::move(value));
    }
    QCoro::Task<void> remove(QString service, QString account) override {
        return m_inner->remove(std::move(service), std::move(account));
    }

private:
    std::shared_ptr<FakeSecretStore> m_inner;
};

// The settings window over a real coordinator in a temp data folder, with the fake keyring, a
// fake calendar store and fake login items; animations off unless a test turns them on.
class SettingsViewTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Lets work the coordinator started (a sync's writes) finish before it goes.
        QTest::qWait(100);
        window.reset();
        coordinator.reset();
    }

    VovCoordinatorDependencies dependencies() {
        VovCoordinatorDependencies services;
        services.clock = clock;
        services.scheduler = std::make_shared<FakeScheduler>();
        services.keychain = keychain;
        services.calendar = std::make_shared<FakeCalendarProvider>();
        services.environment = environment;
        return services;
    }

    // The coordinator as an earlier run left its settings.
    VovCoordinator& makeCoordinator(const std::function<void(VovSettings&)>& stored = {}) {
        coordinator = std::make_unique<VovCoordinator>(dir.path(), dependencies());
        if (stored)
            coordinator->settings().update(stored);
        return *coordinator;
    }

    virtual SettingsViewServices services() {
        SettingsViewServices s;
        s.loginItems = loginItems;
        return s;
    }

    // Opens the settings window; with `wait`, until the view has loaded the stored settings.
    SettingsView& open(bool wait = true) {
        if (!coordinator)
            makeCoordinator();
        if (!window) {
            MainWindowInputs inputs;
            inputs.accentChoice = [this] { return coordinator->settingsSnapshot().accentChoice; };
            inputs.makeSettingsView = [this](QWidget* root) -> QWidget* {
                return new SettingsView(*coordinator, services(), root);
            };
            window = std::make_unique<SettingsWindow>(std::move(inputs), nullptr, [] { return QString(); });
            // Still pages, so a page is drawn whole at once.
            window->showMainWindow();
            ThemeEnvironment::setReduceMotion(window->mainWindow(), reduceMotion);
        } else {
            window->showMainWindow();
        }
        if (wait)
            waitForHydration();
        return view();
    }

    SettingsView& view() const { return *static_cast<SettingsView*>(window->mainWindow()->settingsView()); }
    SettingsViewState& state() const { return view().state(); }

    void waitForHydration() {
        ASSERT_TRUE(QTest::qWaitFor([this] { return view().state().hydrated; }, 5000)) << "never loaded";
        settle();
    }

    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The category's page built afresh, scrolled to `fraction` of its range, and the whole window
    // drawn: fails on a crash or an empty render; with WOBBLEFEN_SCREENSHOT_DIR set the picture is
    // saved there as settings-<name>.png for a look. `waitMs` lets a page's first fetch come back.
    void shootPage(SettingsCategory category, double fraction, const QString& name, int waitMs = 0) {
        view().setSelectedCategory(category == SettingsCategory::appearance ? SettingsCategory::advanced
                                                                            : SettingsCategory::appearance);
        view().setSelectedCategory(category);
        if (waitMs > 0)
            QTest::qWait(waitMs);
        settle();
        auto* form = qobject_cast<QScrollArea*>(view().currentPage());
        ASSERT_TRUE(form);
        QScrollBar* bar = form->verticalScrollBar();
        bar->setValue(qRound(bar->maximum() * fraction));
        settle();
        const QImage image = render(*window->mainWindow());
        ASSERT_EQ(image.size(), QSize(780, 580));
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 60) << "an empty render";
        if (const QString folder = qEnvironmentVariable("WOBBLEFEN_SCREENSHOT_DIR"); !folder.isEmpty()) {
            QDir().mkpath(folder);
            EXPECT_TRUE(image.save(QDir(folder).filePath(QStringLiteral("settings-%1.png").arg(name))));
        }
    }

    static const char* themeName(Appearance appearance) {
        return appearance == Appearance::Dark ? "dark" : "light";
    }

    template <typename T> T* page() const { return qobject_cast<T*>(view().currentPage()); }
    template <typename T = QAbstractButton> T* find(const QString& name) const {
        return view().findChild<T*>(name);
    }
    void press(const QString& name) const {
        QAbstractButton* button = find(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    const VovSettings& stored() const { return coordinator->settings().settings(); }
    // The self-identity notes recorded so far.
    QList<DatedObservation> selfNotes() const {
        QList<DatedObservation> notes;
        for (const DatedObservation& o : coordinator->observations().observations())
            if (o.tags.contains("selfIdentity"))
                notes << o;
        return notes;
    }

    TempDataDir dir;
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(QDateTime(QDate(2025, 3, 7), QTime(9, 30), QTimeZone::utc()));
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<HeldSecretStore> heldSecrets = std::make_shared<HeldSecretStore>(secrets);
    std::shared_ptr<KeychainHelper> keychain = std::make_shared<KeychainHelper>(heldSecrets);
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    Environment environment;
    bool reduceMotion = true;
    std::unique_ptr<VovCoordinator> coordinator;
    std::unique_ptr<SettingsWindow> window;
};

} // namespace wobblefen::test
