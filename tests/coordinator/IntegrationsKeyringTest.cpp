// The Canvas token through the desktop's real keyring (the keyring wrapper): removing it lets the
// environment's token serve the next manual sync.
#include "IntegrationsFixture.h"

#include "platform/linux/QtKeychainSecretStore.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class IntegrationsKeyringTest : public IntegrationsTest {};

} // namespace

TEST_F(IntegrationsKeyringTest, AnEmptyCanvasTokenRemovesTheItemAndTheEnvironmentsTokenServes) {
    keychain = std::make_shared<KeychainHelper>(std::make_shared<QtKeychainSecretStore>());
    auto coordinator = make({{QStringLiteral("CANVAS_API_TOKEN"), QStringLiteral("env-token")}});

    runTask(coordinator->saveCanvasAPIToken(QStringLiteral("keyring-token")));
    EXPECT_EQ(runTask(keychain->read(KeychainHelper::canvasAPITokenAccount)), QStringLiteral("keyring-token"));
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()), QStringLiteral("synced 1 courses, 1 deadlines"));
    EXPECT_EQ(bearer(canvas.requests().first()), QByteArray("Bearer keyring-token"));

    runTask(coordinator->saveCanvasAPIToken(QString()));
    EXPECT_FALSE(runTask(keychain->read(KeychainHelper::canvasAPITokenAccount)));
    EXPECT_EQ(runTask(coordinator->syncCanvasNow()), QStringLiteral("synced 1 courses, 1 deadlines"));
    EXPECT_EQ(bearer(canvas.requests().last()), QByteArray("Bearer env-token"));
}
