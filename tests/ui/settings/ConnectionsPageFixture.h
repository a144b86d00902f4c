#pragma once

#include "SettingsViewFixture.h"

#include "support/FakePermissionProvider.h"
#include "ui/kit/StatusPill.h"
#include "ui/settings/ConnectionsSettingsPage.h"
#include "ui/settings/MemoryPrivacySettingsPage.h"

namespace wobblefen::test {

// The settings window over a coordinator whose calendar store and permissions are fakes the test
// holds, with the Connections and Memory & Privacy pages at hand.
class ConnectionsPrivacyTest : public SettingsViewTest {
protected:
    VovCoordinator& makeWith(const std::function<void(VovSettings&)>& stored = {}) {
        VovCoordinatorDependencies services = dependencies();
        services.calendar = calendarStore;
        services.permissions = permissions;
        coordinator = std::make_unique<VovCoordinator>(dir.path(), std::move(services));
        if (stored)
            coordinator->settings().update(stored);
        return *coordinator;
    }

    void storeCanvasToken() {
        secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount, "stored");
    }

    ConnectionsSettingsPage& connections() {
        view().setSelectedCategory(SettingsCategory::connections);
        settle();
        return *page<ConnectionsSettingsPage>();
    }
    MemoryPrivacySettingsPage& privacy() {
        view().setSelectedCategory(SettingsCategory::memoryPrivacy);
        settle();
        return *page<MemoryPrivacySettingsPage>();
    }
    // Leaves the page and comes back to it, as a user would to see it refreshed.
    void reopen(SettingsCategory category) {
        view().setSelectedCategory(SettingsCategory::appearance);
        view().setSelectedCategory(category);
        settle();
    }

    // Whether the named widget of the current page is shown.
    bool shown(const QString& name) const {
        QWidget* widget = view().findChild<QWidget*>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget && widget->isVisibleTo(view().currentPage());
    }
    bool enabled(const QString& name) const {
        QWidget* widget = view().findChild<QWidget*>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget && widget->isEnabled();
    }

    std::shared_ptr<FakeCalendarProvider> calendarStore = std::make_shared<FakeCalendarProvider>();
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
};

} // namespace wobblefen::test
