// Connecting and disconnecting Canvas from the settings window against a real gnome-keyring on a
// private session bus (the keyring wrapper): the token lands in the keyring, then leaves it.
#include "SettingsViewFixture.h"

#include "platform/linux/QtKeychainSecretStore.h"

namespace wobblefen::test {
namespace {

class SettingsKeyringTest : public SettingsViewTest {
protected:
    void SetUp() override {
        keychain = std::make_shared<KeychainHelper>(store);
        runTask(keychain->remove(KeychainHelper::canvasAPITokenAccount));
    }
    void TearDown() override {
        if (coordinator)
            runTask(keychain->remove(KeychainHelper::canvasAPITokenAccount));
        SettingsViewTest::TearDown();
    }

    std::optional<QString> keyringToken() {
        return runTask(store->read(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount));
    }

    std::shared_ptr<QtKeychainSecretStore> store = std::make_shared<QtKeychainSecretStore>();
};

TEST_F(SettingsKeyringTest, ConnectStoresTheTokenInTheKeyringAndDisconnectRemovesIt) {
    SettingsView& settings = open();
    EXPECT_FALSE(state().hasCanvasToken);
    state().canvasToken = "canvas-token-\u00E9-1";
    settings.connectCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().canvasSyncing; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().hasCanvasToken; }, 10000));
    EXPECT_EQ(keyringToken(), QString("canvas-token-\u00E9-1"));
    EXPECT_TRUE(state().canvasToken.isEmpty());

    settings.disconnectCanvas();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state().hasCanvasToken; }, 10000));
    EXPECT_FALSE(keyringToken());
    EXPECT_FALSE(stored().canvasSyncEnabled);
}

} // namespace
} // namespace wobblefen::test
