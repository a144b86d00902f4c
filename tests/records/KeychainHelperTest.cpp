#include "records/KeychainHelper.h"

#include "support/FakeSecretStore.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using test::FakeSecretStore;
using test::runTask;

namespace {

using Call = FakeSecretStore::Call;

const QString kApp = KeychainHelper::kService;
const QString kFormer = KeychainHelper::kLegacyService;
const QString kCanvas = KeychainHelper::canvasAPITokenAccount;

class KeychainHelperTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    KeychainHelper keychain{store};
    test::LogCapture log;
};

TEST_F(KeychainHelperTest, AccountAndServiceNames) {
    EXPECT_EQ(KeychainHelper::sessionTokenAccount, QStringLiteral("session-token"));
    EXPECT_EQ(KeychainHelper::canvasAPITokenAccount, QStringLiteral("canvas-api-token"));
    EXPECT_EQ(KeychainHelper::classroomTokenAccount, QStringLiteral("google-classroom-access-token"));
    EXPECT_EQ(KeychainHelper::kService, QStringLiteral("org.wobblefen.Wobblefen"));
    EXPECT_EQ(KeychainHelper::kLegacyService, QStringLiteral("dur.oduzodarev"));
}

TEST_F(KeychainHelperTest, ValuesRoundTripUnderTheAppService) {
    const QString values[] = {QStringLiteral("tok-123"), QStringLiteral("Zoë–ключ–🔑"), QString()};
    for (const QString& value : values) {
        runTask(keychain.write(KeychainHelper::sessionTokenAccount, value));
        EXPECT_EQ(store->item(kApp, KeychainHelper::sessionTokenAccount), value);
        const std::optional<QString> read = runTask(keychain.read(KeychainHelper::sessionTokenAccount));
        ASSERT_TRUE(read.has_value()) << "an empty value reads as the empty string, not nothing";
        EXPECT_EQ(*read, value);
    }
    EXPECT_EQ(store->itemCount(), 1) << "later writes replace the item";
    EXPECT_FALSE(runTask(keychain.read(KeychainHelper::classroomTokenAccount)));
}

TEST_F(KeychainHelperTest, RemoveDeletesTheItemAndAMissingOneIsNoFailure) {
    store->put(kApp, kCanvas, QStringLiteral("tok"));
    store->put(kFormer, kCanvas, QStringLiteral("old"));
    runTask(keychain.remove(kCanvas));
    EXPECT_FALSE(store->item(kApp, kCanvas));
    EXPECT_EQ(store->item(kFormer, kCanvas), QStringLiteral("old")) << "only the app's service";
    runTask(keychain.remove(kCanvas));
    EXPECT_FALSE(runTask(keychain.read(kCanvas)));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(KeychainHelperTest, DisabledDoesNothingAndReadsNothing) {
    store->put(kApp, kCanvas, QStringLiteral("tok"));
    store->put(kFormer, KeychainHelper::canvasAPITokenAccount, QStringLiteral("old"));
    keychain.setDisabled(true);
    EXPECT_TRUE(keychain.isDisabled());
    EXPECT_FALSE(runTask(keychain.read(kCanvas)));
    runTask(keychain.write(kCanvas, QStringLiteral("new")));
    runTask(keychain.remove(kCanvas));
    runTask(keychain.migrateFromLegacyService());
    EXPECT_TRUE(store->calls().isEmpty());
    EXPECT_EQ(store->item(kApp, kCanvas), QStringLiteral("tok"));
    EXPECT_EQ(store->item(kFormer, kCanvas), QStringLiteral("old"));

    keychain.setDisabled(false);
    EXPECT_EQ(runTask(keychain.read(kCanvas)), QStringLiteral("tok"));
}

struct MoveCase {
    const char* name;
    std::optional<QString> former;
    std::optional<QString> current;
    bool failWrites;
    std::optional<QString> expectedFormer;
    std::optional<QString> expectedCurrent;
};

TEST_F(KeychainHelperTest, MoveFromTheFormerService) {
    const QString tok = QStringLiteral("canvas-secret-1");
    const MoveCase cases[] = {
        {"moved when the app has none", tok, std::nullopt, false, std::nullopt, tok},
        {"app's value wins", tok, QStringLiteral("mine"), false, tok, QStringLiteral("mine")},
        {"app's empty value still wins", tok, QString(), false, tok, QString()},
        {"empty former value stays", QString(), std::nullopt, false, QString(), std::nullopt},
        {"nothing to move", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
        {"failed copy keeps the former item", tok, std::nullopt, true, tok, std::nullopt},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeSecretStore>();
        test::LogCapture caseLog;
        if (c.former)
            fake->put(kFormer, kCanvas, *c.former);
        if (c.current)
            fake->put(kApp, kCanvas, *c.current);
        fake->put(kFormer, KeychainHelper::sessionTokenAccount, QStringLiteral("only canvas moves"));
        fake->setFailWrites(c.failWrites);

        runTask(KeychainHelper(fake).migrateFromLegacyService());

        EXPECT_EQ(fake->item(kFormer, kCanvas), c.expectedFormer);
        EXPECT_EQ(fake->item(kApp, kCanvas), c.expectedCurrent);
        EXPECT_EQ(fake->item(kFormer, KeychainHelper::sessionTokenAccount),
                  QStringLiteral("only canvas moves"));
        EXPECT_FALSE(fake->item(kApp, KeychainHelper::sessionTokenAccount));
        EXPECT_EQ(
            caseLog.contains(QStringLiteral("rurez: kept the former keychain item for canvas-api-token")),
            c.failWrites);
        for (const QString& line : caseLog.lines())
            EXPECT_FALSE(line.contains(tok)) << line.toStdString();
    }
}

TEST_F(KeychainHelperTest, MoveReadsBackBeforeDeletingTheFormerItem) {
    store->put(kFormer, kCanvas, QStringLiteral("tok"));
    runTask(keychain.migrateFromLegacyService());
    const QList<Call> expected{
        {QStringLiteral("read"), kFormer, kCanvas},   {QStringLiteral("read"), kApp, kCanvas},
        {QStringLiteral("write"), kApp, kCanvas},     {QStringLiteral("read"), kApp, kCanvas},
        {QStringLiteral("remove"), kFormer, kCanvas},
    };
    EXPECT_EQ(store->calls(), expected);

    store->clearCalls();
    runTask(keychain.migrateFromLegacyService());
    EXPECT_EQ(store->calls().size(), 2) << "a second run finds nothing to do";
    EXPECT_EQ(store->item(kApp, kCanvas), QStringLiteral("tok"));
}

TEST_F(KeychainHelperTest, OperationsOutliveTheHelper) {
    store->put(kFormer, kCanvas, QStringLiteral("tok"));
    auto helper = std::make_unique<KeychainHelper>(store);
    QCoro::Task<void> move = helper->migrateFromLegacyService();
    helper.reset();
    runTask(std::move(move));
    EXPECT_EQ(store->item(kApp, kCanvas), QStringLiteral("tok"));
    EXPECT_FALSE(store->item(kFormer, kCanvas));
}

} // namespace
