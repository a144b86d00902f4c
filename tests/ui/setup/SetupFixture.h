#pragma once

#include "StoresSetupCoordinator.h"

#include "support/FakeCalendarProvider.h"
#include "support/FakeClock.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"
#include "ui/setup/SetupAssistantView.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// A setup assistant over the real stores in a temp data folder, with a fake calendar store (both
// kinds not asked yet) and a fake clock; it counts the calls of its two closures.
class SetupFixture : public ::testing::Test {
protected:
    using Step = SetupAssistantView::Step;

    void makeCoordinator(const QString& backendBaseUrl = QString()) {
        calendar->access = {{CalendarEntity::events, PermissionState::notRequested},
                            {CalendarEntity::reminders, PermissionState::notRequested}};
        coordinator = std::make_unique<StoresSetupCoordinator>(dir.path(), calendar, clock, backendBaseUrl);
    }

    // Stores settings as an earlier run left them.
    void store(const std::function<void(VovSettings&)>& change) {
        runTask(coordinator->updateSettings(change));
    }

    SetupAssistantView& makeView() {
        if (!coordinator)
            makeCoordinator();
        view = std::make_unique<SetupAssistantView>(
            *coordinator, [this] { ++finished; }, [this] { ++skipped; });
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }

    template <typename T = QAbstractButton> T* find(const QString& name) const {
        return view->findChild<T*>(name);
    }

    bool shown(const QString& name) const {
        QWidget* widget = find<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }

    // Clicks a button the user can see.
    void press(const QString& name) {
        QAbstractButton* button = find(name);
        ASSERT_TRUE(button) << name.toStdString();
        ASSERT_TRUE(button->isVisibleTo(view.get())) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString primaryText() const { return find("setupPrimaryButton")->text(); }

    QJsonObject settingsFile() const {
        return QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    }

    TempDataDir dir;
    FakeClock clock;
    std::shared_ptr<FakeCalendarProvider> calendar = std::make_shared<FakeCalendarProvider>();
    std::unique_ptr<StoresSetupCoordinator> coordinator;
    std::unique_ptr<SetupAssistantView> view;
    int finished = 0;
    int skipped = 0;
};

} // namespace wobblefen::test
