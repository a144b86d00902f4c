// Runs with no session bus at all (the unit wrapper clears it and DISPLAY).
#include "platform/linux/QtKeychainSecretStore.h"
#include "records/KeychainHelper.h"

#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace wobblefen;
using test::runTask;

namespace {

TEST(NoSessionBusTest, StoreFailsFastGivingNothingAndLogsNoSecret) {
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    test::LogCapture log;
    QtKeychainSecretStore store;
    const QString secret = QStringLiteral("s3cret-value-xyz");

    QElapsedTimer timer;
    timer.start();
    runTask(store.write(KeychainHelper::kService, KeychainHelper::sessionTokenAccount, secret));
    EXPECT_FALSE(runTask(store.read(KeychainHelper::kService, KeychainHelper::sessionTokenAccount)));
    runTask(store.remove(KeychainHelper::kService, KeychainHelper::sessionTokenAccount));
    EXPECT_LT(timer.elapsed(), 5000);

    EXPECT_TRUE(log.contains(QStringLiteral("rurez: keychain write failed for session-token: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: keychain read failed for session-token: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: keychain delete failed for session-token: ")));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

} // namespace
