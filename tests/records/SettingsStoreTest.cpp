#include "records/SettingsStore.h"
#include "records/SettingsWriteLogic.h"

#include "SettingsPrinters.h"
#include "support/FakeClock.h"
#include "support/FakeSecretStore.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;
using wobblefen::test::runTask;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    // Stamps the names of set-aside files.
    const test::FakeClock setAsideClock{at("2025-03-01T09:30:00Z")};

    std::unique_ptr<SettingsStore> open(const QString& directory) {
        return std::make_unique<SettingsStore>(directory, keychain, setAsideClock);
    }
    std::unique_ptr<SettingsStore> open() { return open(dir.path()); }

    QJsonObject file() const {
        return QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    }

    test::TempDataDir dir;
    test::LogCapture log;
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();
    std::shared_ptr<KeychainHelper> keychain = std::make_shared<KeychainHelper>(secrets);
};

QStringList withDefaults(QStringList ids) {
    for (const QString& id : VovSettings::defaultExcludedBundleIDs()) {
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

} // namespace

TEST_F(SettingsStoreTest, WithoutADirectoryNothingTouchesTheDisk) {
    auto store = open(QString());
    store->update([](VovSettings& s) { s.mode = CoachMode::focus; });
    EXPECT_EQ(store->settings().mode, CoachMode::focus);
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SettingsStoreTest, EveryUpdateWritesTheWholeRecord) {
    auto store = open();
    EXPECT_FALSE(dir.exists(QStringLiteral("settings.json"))) << "nothing is saved at creation";
    store->update([](VovSettings&) {});
    EXPECT_EQ(file().size(), 34) << "saved even when nothing changed";

    SettingsWriteResult result;
    store->update([&result](VovSettings& s) {
        result = SettingsWriteLogic::apply(QStringLiteral("canvasSyncIntervalMinutes"), JSONValue(5), s);
        s.pausedUntil = at("2025-03-01T12:00:00.400Z");
    });
    EXPECT_EQ(result.summary, QStringLiteral("canvasSyncIntervalMinutes → 15 min"));
    EXPECT_EQ(file().size(), 35);
    EXPECT_EQ(file().value(QStringLiteral("canvasSyncIntervalMinutes")).toInt(), 15);
    EXPECT_EQ(file().value(QStringLiteral("pausedUntil")).toString(), QStringLiteral("2025-03-01T12:00:00Z"));

    VovSettings expected = store->settings();
    expected.pausedUntil = at("2025-03-01T12:00:00Z");
    EXPECT_EQ(open()->settings(), expected);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SettingsStoreTest, AnUnreadableFileIsSetAsideAndTheNextUpdateWritesDefaults) {
    dir.write(QStringLiteral("settings.json"), R"({"mode": "sleeping"})");
    auto store = open();
    EXPECT_EQ(store->settings(), VovSettings());
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("settings.json.corrupt-2025-03-01T09-30-00Z")});
    EXPECT_EQ(log.lines().size(), 1); // The file store's own line

    store->update([](VovSettings& s) { s.hasCompletedOnboarding = true; });
    VovSettings expected;
    expected.hasCompletedOnboarding = true;
    EXPECT_EQ(VovSettings::fromJson(file()), expected);
}

TEST_F(SettingsStoreTest, MissingDefaultExclusionsAreRestoredAfterTheUsersOwn) {
    dir.write(QStringLiteral("settings.json"), R"({"excludedBundleIDs": ["org.example.Vault"]})");
    auto store = open();
    EXPECT_EQ(store->settings().excludedBundleIDs, withDefaults({QStringLiteral("org.example.Vault")}));
    EXPECT_EQ(file().value(QStringLiteral("excludedBundleIDs")).toArray().size(), 1)
        << "not saved at creation";
    store->update([](VovSettings&) {});
    EXPECT_EQ(VovSettings::fromJson(file()).excludedBundleIDs, store->settings().excludedBundleIDs);

    QStringList reversed = VovSettings::defaultExcludedBundleIDs();
    std::reverse(reversed.begin(), reversed.end());
    VovSettings own;
    own.excludedBundleIDs = reversed;
    dir.write(QStringLiteral("settings.json"), QJsonDocument(own.toJson().toObject()).toJson());
    EXPECT_EQ(open()->settings().excludedBundleIDs, reversed) << "the user's order stays";
}

TEST_F(SettingsStoreTest, AFailedSaveIsLoggedAndTheChangeKept) {
    dir.write(QStringLiteral("not-a-folder"), "x");
    auto store = open(dir.file(QStringLiteral("not-a-folder")));
    store->update([](VovSettings& s) { s.memoryEnabled = false; });
    EXPECT_FALSE(store->settings().memoryEnabled);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("rurez: failed to persist settings: ")));

    // A value that cannot be encoded fails the save too; the old file stays.
    auto fine = open();
    fine->update([](VovSettings&) {});
    const QByteArray before = dir.read(QStringLiteral("settings.json"));
    fine->update([](VovSettings& s) { s.mascotSizeScale = std::numeric_limits<double>::infinity(); });
    EXPECT_EQ(dir.read(QStringLiteral("settings.json")), before);
    EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(SettingsStoreTest, PauseTest) {
    auto store = open(QString());
    const QDateTime now = at("2025-03-01T09:30:00Z");
    EXPECT_FALSE(store->isPaused(now));
    store->update([&now](VovSettings& s) { s.pausedUntil = now; });
    EXPECT_FALSE(store->isPaused(now)) << "the end instant itself is not paused";
    EXPECT_TRUE(store->isPaused(now.addSecs(-1)));
    store->update([](VovSettings& s) { s.pausedIndefinitely = true; });
    EXPECT_TRUE(store->isPaused(now.addDays(30)));
}

TEST_F(SettingsStoreTest, ModelConfigurationsFromTheEnvironment) {
    auto store = open(QString());
    const QString defaultEndpoint = SettingsStore::kDefaultEndpoint;
    EXPECT_TRUE(defaultEndpoint.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(defaultEndpoint.endsWith(QStringLiteral("/v1/openai")));

    EXPECT_EQ(store->resolvedMainModel({}), (MainModelConfig{"deepinfra", defaultEndpoint, "", 1024}));
    EXPECT_EQ(store->resolvedMainModel(
                  {{"MAIN_MODEL_PROVIDER", ""}, {"MAIN_MODEL_BASE_URL", ""}, {"MAIN_MODEL_ID", ""}}),
              (MainModelConfig{"deepinfra", defaultEndpoint, "", 1024}));
    EXPECT_EQ(store->resolvedMainModel({{"MAIN_MODEL_PROVIDER", "local"},
                                        {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:8080/v1"},
                                        {"MAIN_MODEL_ID", " model-a "}}),
              (MainModelConfig{"local", "http://127.0.0.1:8080/v1", " model-a ", 1024}));

    EXPECT_FALSE(store->resolvedVisionModel({}));
    EXPECT_FALSE(
        store->resolvedVisionModel({{"VISION_MODEL_ID", ""}, {"VISION_MODEL_BASE_URL", "https://v.test"}}));
    EXPECT_EQ(store->resolvedVisionModel({{"VISION_MODEL_ID", "eyes"}}),
              (MainModelConfig{"deepinfra", defaultEndpoint, "eyes", 1024}));
    EXPECT_EQ(store->resolvedVisionModel({{"VISION_MODEL_ID", "eyes"},
                                          {"VISION_MODEL_PROVIDER", "v"},
                                          {"VISION_MODEL_BASE_URL", "https://v.test"}}),
              (MainModelConfig{"v", "https://v.test", "eyes", 1024}));

    const LibrarianModelConfig librarian{defaultEndpoint, "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200};
    EXPECT_EQ(store->resolvedLibrarianModel({}), librarian);
    EXPECT_EQ(store->resolvedMemeModel({}), librarian);
    // The librarian and meme lanes follow the main key to the main lane's endpoint, and there take
    // the main model unless a model is named; a lane with its own key keeps the default endpoint.
    const struct {
        const char* what;
        Environment environment;
        LibrarianModelConfig librarian, meme;
    } helpers[] = {
        {"a named model on the default endpoint",
         {{"LIBRARIAN_MODEL_ID", "small"}, {"MAIN_MODEL_ID", "big"}},
         {defaultEndpoint, "small", 0.2, 1200},
         {defaultEndpoint, "small", 0.2, 1200}},
        {"the default endpoint keeps its model, even spelled as a base URL",
         {{"MAIN_MODEL_ID", "big"}, {"MAIN_MODEL_BASE_URL", defaultEndpoint + u'/'}},
         {defaultEndpoint + u'/', "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200},
         {defaultEndpoint + u'/', "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200}},
        {"another main endpoint: its model",
         {{"MAIN_MODEL_ID", "big"}, {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:8080/v1"}},
         {"http://127.0.0.1:8080/v1", "big", 0.2, 1200},
         {"http://127.0.0.1:8080/v1", "big", 0.2, 1200}},
        {"another main endpoint and a named model",
         {{"LIBRARIAN_MODEL_ID", "small"},
          {"MAIN_MODEL_ID", "big"},
          {"MAIN_MODEL_BASE_URL", "https://main.test"}},
         {"https://main.test", "small", 0.2, 1200},
         {"https://main.test", "small", 0.2, 1200}},
        {"another main endpoint without a main model: the default model",
         {{"MAIN_MODEL_BASE_URL", "https://main.test"}},
         {"https://main.test", "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200},
         {"https://main.test", "deepseek-ai/DeepSeek-V4-Flash", 0.2, 1200}},
        {"keys of their own: the default endpoint",
         {{"MAIN_MODEL_ID", "big"},
          {"MAIN_MODEL_BASE_URL", "https://main.test"},
          {"LIBRARIAN_MODEL_API_KEY", "k-lib"},
          {"MEME_MODEL_API_KEY", "k-meme"}},
         librarian,
         librarian},
        {"only the meme key of its own",
         {{"MAIN_MODEL_ID", "big"},
          {"MAIN_MODEL_BASE_URL", "https://main.test"},
          {"MEME_MODEL_API_KEY", "k"}},
         {"https://main.test", "big", 0.2, 1200},
         librarian},
    };
    for (const auto& h : helpers) {
        EXPECT_EQ(store->resolvedLibrarianModel(h.environment), h.librarian) << h.what;
        EXPECT_EQ(store->resolvedMemeModel(h.environment), h.meme) << h.what;
    }

    // The vision lane borrows the main endpoint only with the main key and no base URL of its own.
    const Environment onMain{{"VISION_MODEL_ID", "eyes"}, {"MAIN_MODEL_BASE_URL", "https://main.test"}};
    EXPECT_EQ(store->resolvedVisionModel(onMain),
              (MainModelConfig{"deepinfra", "https://main.test", "eyes", 1024}));
    Environment ownKey = onMain;
    ownKey.insert("VISION_MODEL_API_KEY", "k-vis");
    EXPECT_EQ(store->resolvedVisionModel(ownKey),
              (MainModelConfig{"deepinfra", defaultEndpoint, "eyes", 1024}));
}

TEST_F(SettingsStoreTest, ApiKeysGoOnlyToTheEndpointTheyWereConfiguredFor) {
    auto store = open(QString());
    using Key = std::optional<QString>;
    const struct {
        const char* what;
        Environment environment;
        Key main, librarian, meme, vision;
    } cases[] = {
        {"nothing set", {}, {}, {}, {}, {}},
        {"an empty key is no key", {{"MAIN_MODEL_API_KEY", ""}}, {}, {}, {}, {}},
        {"one key for the default endpoint serves every lane",
         {{"MAIN_MODEL_API_KEY", "k-main"}},
         "k-main",
         "k-main",
         "k-main",
         "k-main"},
        {"own keys first",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"LIBRARIAN_MODEL_API_KEY", "k-lib"},
          {"MEME_MODEL_API_KEY", "k-meme"},
          {"VISION_MODEL_API_KEY", "k-vis"}},
         "k-main",
         "k-lib",
         "k-meme",
         "k-vis"},
        {"a main key for another endpoint takes the lanes that borrow it there",
         {{"MAIN_MODEL_API_KEY", "k-main"}, {"MAIN_MODEL_BASE_URL", "https://main.test/v1"}},
         "k-main",
         "k-main",
         "k-main",
         "k-main"},
        {"lanes with keys of their own keep them",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"MAIN_MODEL_BASE_URL", "https://main.test/v1"},
          {"LIBRARIAN_MODEL_API_KEY", "k-lib"}},
         "k-main",
         "k-lib",
         "k-main",
         "k-main"},
        {"the vision lane shares the main endpoint",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"MAIN_MODEL_BASE_URL", "https://main.test/v1"},
          {"VISION_MODEL_BASE_URL", "https://MAIN.test/v1/"}},
         "k-main",
         "k-main",
         "k-main",
         "k-main"},
        {"a vision endpoint of its own apart from a main one gets no main key",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"MAIN_MODEL_BASE_URL", "https://main.test/v1"},
          {"VISION_MODEL_BASE_URL", "https://vision.test/v1"}},
         "k-main",
         "k-main",
         "k-main",
         {}},
        {"the main lane spelled as the default endpoint",
         {{"MAIN_MODEL_API_KEY", "k-main"}, {"MAIN_MODEL_BASE_URL", SettingsStore::kDefaultEndpoint + u'/'}},
         "k-main",
         "k-main",
         "k-main",
         "k-main"},
        {"a vision endpoint of its own gets only its own key",
         {{"MAIN_MODEL_API_KEY", "k-main"}, {"VISION_MODEL_BASE_URL", "https://vision.test/v1"}},
         "k-main",
         "k-main",
         "k-main",
         {}},
        {"plain http to a remote host withholds the key",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"MAIN_MODEL_BASE_URL", "http://main.test/v1"},
          {"VISION_MODEL_API_KEY", "k-vis"},
          {"VISION_MODEL_BASE_URL", "http://vision.test/v1"}},
         {},
         {},
         {},
         {}},
        {"plain http to a loopback host is fine",
         {{"MAIN_MODEL_API_KEY", "k-main"},
          {"MAIN_MODEL_BASE_URL", "http://127.0.0.1:9000/v1"},
          {"VISION_MODEL_BASE_URL", "http://127.0.0.1:9000/v1"}},
         "k-main",
         "k-main",
         "k-main",
         "k-main"},
        {"a base URL that is no URL withholds the key",
         {{"MAIN_MODEL_API_KEY", "k-main"}, {"MAIN_MODEL_BASE_URL", "main.test/v1"}},
         {},
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store->mainAPIKey(c.environment), c.main) << c.what;
        EXPECT_EQ(store->librarianAPIKey(c.environment), c.librarian) << c.what;
        EXPECT_EQ(store->memeAPIKey(c.environment), c.meme) << c.what;
        EXPECT_EQ(store->visionAPIKey(c.environment), c.vision) << c.what;
    }
    // A withheld key is explained once, without the key.
    EXPECT_EQ(
        log.lines(),
        (QStringList{
            "rurez: withholding a key or token: MAIN_MODEL_BASE_URL must be an https:// URL (plain http "
            "is accepted only for localhost)",
            "rurez: withholding a key or token: VISION_MODEL_BASE_URL must be an https:// URL (plain "
            "http is accepted only for localhost)",
            "rurez: withholding a key or token: MAIN_MODEL_BASE_URL is not a valid URL"}));
    EXPECT_FALSE(log.contains(QStringLiteral("k-main")));

    EXPECT_EQ(
        store->configurationProblems(
            {{"MAIN_MODEL_API_KEY", "k"}, {"MAIN_MODEL_BASE_URL", "http://main.test"}}),
        (QStringList{
            "MAIN_MODEL_BASE_URL must be an https:// URL (plain http is accepted only for localhost)"}));
    EXPECT_EQ(store->configurationProblems({{"MAIN_MODEL_BASE_URL", "http://main.test"}}), QStringList())
        << "no key, nothing withheld";
    EXPECT_EQ(store->configurationProblems({{"MAIN_MODEL_API_KEY", "k"}}), QStringList());
}

TEST_F(SettingsStoreTest, CanvasBaseURLFromTheEnvironmentOnlyWhileTheStoredOneIsTheDefault) {
    auto store = open(QString());
    const Environment environment{{"CANVAS_BASE_URL", "https://env.instructure.test"}};
    EXPECT_EQ(store->resolvedCanvasBaseURL({}), VovSettings::defaultCanvasBaseURL());
    EXPECT_EQ(store->resolvedCanvasBaseURL({{"CANVAS_BASE_URL", ""}}), VovSettings::defaultCanvasBaseURL());
    EXPECT_EQ(store->resolvedCanvasBaseURL(environment), QStringLiteral("https://env.instructure.test"));
    store->update([](VovSettings& s) { s.canvasBaseURL = QStringLiteral("https://mine.instructure.test"); });
    EXPECT_EQ(store->resolvedCanvasBaseURL(environment), QStringLiteral("https://mine.instructure.test"));
}

TEST_F(SettingsStoreTest, TokensComeFromTheKeyringFirstThenTheEnvironment) {
    auto store = open(QString());
    const QString service = KeychainHelper::kService;
    using Token = std::optional<QString>;

    EXPECT_EQ(runTask(store->canvasAPIToken({})), Token());
    EXPECT_EQ(runTask(store->canvasAPIToken({{"CANVAS_API_TOKEN", "env-canvas"}})), Token("env-canvas"));
    secrets->put(service, KeychainHelper::canvasAPITokenAccount, QString());
    EXPECT_EQ(runTask(store->canvasAPIToken({{"CANVAS_API_TOKEN", "env-canvas"}})), Token("env-canvas"))
        << "an empty item falls through";
    secrets->put(service, KeychainHelper::canvasAPITokenAccount, QStringLiteral("kc-canvas"));
    EXPECT_EQ(runTask(store->canvasAPIToken({{"CANVAS_API_TOKEN", "env-canvas"}})), Token("kc-canvas"));

    const struct {
        const char* what;
        Environment environment;
        Token token;
    } classroom[] = {
        {"nothing", {}, {}},
        {"the older variable", {{"CLASSROOM_API_TOKEN", "old"}}, "old"},
        {"the Google variable wins",
         {{"CLASSROOM_API_TOKEN", "old"}, {"GOOGLE_CLASSROOM_ACCESS_TOKEN", "new"}},
         "new"},
        {"present but empty wins too",
         {{"CLASSROOM_API_TOKEN", "old"}, {"GOOGLE_CLASSROOM_ACCESS_TOKEN", ""}},
         {}},
    };
    for (const auto& c : classroom)
        EXPECT_EQ(runTask(store->classroomAccessToken(c.environment)), c.token) << c.what;
    secrets->put(service, KeychainHelper::classroomTokenAccount, QStringLiteral("kc-classroom"));
    EXPECT_EQ(runTask(store->classroomAccessToken({{"GOOGLE_CLASSROOM_ACCESS_TOKEN", ""}})),
              Token("kc-classroom"));
}

TEST_F(SettingsStoreTest, StoringAndRemovingTokens) {
    auto store = open(QString());
    const QString service = KeychainHelper::kService;
    runTask(store->setCanvasAPIToken(QStringLiteral("tok-1")));
    runTask(store->setClassroomAccessToken(QStringLiteral("tok-2")));
    EXPECT_EQ(secrets->item(service, KeychainHelper::canvasAPITokenAccount), QStringLiteral("tok-1"));
    EXPECT_EQ(secrets->item(service, KeychainHelper::classroomTokenAccount), QStringLiteral("tok-2"));

    runTask(store->setCanvasAPIToken(QString()));
    runTask(store->setClassroomAccessToken(std::nullopt));
    EXPECT_EQ(secrets->itemCount(), 0);
    EXPECT_EQ(runTask(store->canvasAPIToken({{"CANVAS_API_TOKEN", "env"}})), QStringLiteral("env"));

    keychain->setDisabled(true);
    secrets->clearCalls();
    runTask(store->setCanvasAPIToken(QStringLiteral("tok-3")));
    runTask(store->setCanvasAPIToken(std::nullopt));
    EXPECT_TRUE(secrets->calls().isEmpty());
}

TEST_F(SettingsStoreTest, TheCanvasTokenGoesOnlyToAnHttpsCanvas) {
    auto store = open(QString());
    secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount,
                 QStringLiteral("kc-canvas"));
    const Environment plain{{"CANVAS_BASE_URL", "http://canvas.school.test"}, {"CANVAS_API_TOKEN", "env"}};
    EXPECT_EQ(runTask(store->canvasAPIToken(plain)), std::nullopt);
    EXPECT_EQ(
        store->configurationProblems(plain),
        (QStringList{"CANVAS_BASE_URL must be an https:// URL (plain http is accepted only for localhost)"}));
    EXPECT_EQ(runTask(store->canvasAPIToken({{"CANVAS_BASE_URL", "http://localhost:8080"}})),
              QStringLiteral("kc-canvas"));

    store->update([](VovSettings& s) { s.canvasBaseURL = QStringLiteral("http://canvas.school.test"); });
    EXPECT_EQ(runTask(store->canvasAPIToken({})), std::nullopt);
    EXPECT_EQ(log.count(QStringLiteral("canvasBaseURL must be an https:// URL")), 1);
}

TEST_F(SettingsStoreTest, TokenTasksOutliveTheStore) {
    auto store = open(QString());
    secrets->put(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount,
                 QStringLiteral("kc-canvas"));
    auto pending = store->canvasAPIToken({});
    store.reset();
    EXPECT_EQ(runTask(std::move(pending)), QStringLiteral("kc-canvas"));
}
