#pragma once

#include "chat/ChatHistoryStore.h"
#include "coordinator/VovCoordinator.h"
#include "records/KeychainHelper.h"
#include "support/FakeClock.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace wobblefen::test {

// A coordinator over a temp data folder, with a clock, timers, a frontmost application and
// permissions the test drives.
class CoordinatorTest : public ::testing::Test {
protected:
    std::unique_ptr<VovCoordinator> makeCoordinator() {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        return std::make_unique<VovCoordinator>(dir.path(), dependencies);
    }
    // Runs the event loop until the chat history's writes, which go on in the background, have ended.
    static bool historyWritten(const VovCoordinator& coordinator) {
        return QTest::qWaitFor([&coordinator] { return !coordinator.history().isWriting(); }, 60'000);
    }

    TempDataDir dir;
    LogCapture log;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(at("2025-03-07T09:30:00Z"));
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<KeychainHelper> keychain =
        std::make_shared<KeychainHelper>(std::make_shared<FakeSecretStore>());
    std::shared_ptr<FakeFrontmostVovProvider> frontmost = std::make_shared<FakeFrontmostVovProvider>();
    std::shared_ptr<FakePermissionProvider> permissions = std::make_shared<FakePermissionProvider>();
};

} // namespace wobblefen::test
