// Runs against a real gnome-keyring on a private session bus (the keyring wrapper).
#include "platform/linux/QtKeychainSecretStore.h"
#include "records/KeychainHelper.h"

#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <qt6keychain/keychain.h>

using namespace wobblefen;
using test::runTask;

namespace {

const QString kService = KeychainHelper::kService;
const QString kAccount = QStringLiteral("keyring-test");

// Items of the keyring under a service, asked of the Secret Service directly (qtkeychain keeps the
// service in the item's "server" attribute).
int itemsUnder(const QString& service) {
    using Attributes = QMap<QString, QString>; // a{ss}
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        ADD_FAILURE() << reply.errorMessage().toStdString();
        return -1;
    }
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return int(unlocked.size() + locked.size());
}

class QtKeychainSecretStoreTest : public ::testing::Test {
protected:
    // Several tests share one keyring when the executable runs them in one process.
    void TearDown() override { runTask(store.remove(kService, kAccount)); }

    QtKeychainSecretStore store;
    test::LogCapture log;
};

TEST_F(QtKeychainSecretStoreTest, WritesOverwritesReadsAndDeletesARealItem) {
    EXPECT_FALSE(runTask(store.read(kService, kAccount)));

    runTask(store.write(kService, kAccount, QStringLiteral("first")));
    EXPECT_EQ(runTask(store.read(kService, kAccount)), QStringLiteral("first"));

    const QString second = QStringLiteral("Zoë–ключ–🔑 second");
    runTask(store.write(kService, kAccount, second));
    EXPECT_EQ(runTask(store.read(kService, kAccount)), second);
    EXPECT_EQ(itemsUnder(kService), 1) << "the second write replaces the item";
    EXPECT_FALSE(runTask(store.read(KeychainHelper::kLegacyService, kAccount))) << "services are apart";

    runTask(store.remove(kService, kAccount));
    EXPECT_FALSE(runTask(store.read(kService, kAccount)));
    EXPECT_EQ(itemsUnder(kService), 0);
    runTask(store.remove(kService, kAccount));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(QtKeychainSecretStoreTest, EmptyValueReadsAsTheEmptyString) {
    runTask(store.write(kService, kAccount, QStringLiteral("something")));
    runTask(store.write(kService, kAccount, QString()));
    const std::optional<QString> read = runTask(store.read(kService, kAccount));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, QString());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(QtKeychainSecretStoreTest, DataThatIsNotUtf8ReadsAsNothing) {
    const QByteArray samples[] = {QByteArray("\xff\xfe key", 6), QByteArray("cut \xc3", 5)};
    for (const QByteArray& data : samples) {
        runTask(store.remove(kService, kAccount));
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(kAccount);
        job.setBinaryData(data);
        QSignalSpy finished(&job, &QKeychain::Job::finished);
        job.start();
        ASSERT_TRUE(finished.wait(10000));
        ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();

        log.clear();
        EXPECT_FALSE(runTask(store.read(kService, kAccount)));
        EXPECT_EQ(log.lines().join(QLatin1Char('\n')).toStdString(),
                  "rurez: keychain item is not text: keyring-test");
    }
}

TEST_F(QtKeychainSecretStoreTest, HelperMovesTheFormerItemThroughTheKeyring) {
    auto shared = std::make_shared<QtKeychainSecretStore>();
    const QString canvas = KeychainHelper::canvasAPITokenAccount;
    runTask(shared->write(KeychainHelper::kLegacyService, canvas, QStringLiteral("canvas-tok")));

    KeychainHelper keychain(shared);
    runTask(keychain.migrateFromLegacyService());

    EXPECT_EQ(runTask(keychain.read(canvas)), QStringLiteral("canvas-tok"));
    EXPECT_FALSE(runTask(shared->read(KeychainHelper::kLegacyService, canvas)));
    runTask(keychain.remove(canvas));
}

} // namespace
