// The composition root: one data folder, the model lanes each use of a model gets, and the chat
// engine's answers with and without the coordinator.
#include "LanesFixture.h"
#include "MemorySeeds.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "chat/UsageCounter.h"
#include "llm/LLMMessage.h"
#include "llm/OpenAICompatibleProvider.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "platform/PermissionProviding.h"
#include "records/JSONFileStore.h"
#include "records/SettingsStore.h"
#include "support/FakeScreenCapturer.h"
#include "support/FakeSecretStore.h"
#include "support/RunTask.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

namespace wobblefen::test {
namespace {

using Lane = ProviderRouting::Lane;

// The provider's configuration, or nothing when the factory gave none.
std::optional<LLMConfiguration> configurationOf(QCoro::Task<std::shared_ptr<LLMProvider>> task) {
    const std::shared_ptr<LLMProvider> provider = runTask(std::move(task));
    if (!provider)
        return std::nullopt;
    return provider->configuration();
}

struct Lanes {
    std::optional<LLMConfiguration> main, vision, librarian, meme;
};

Lanes lanesOf(VovCoordinator& c) {
    return {configurationOf(c.makeMainProvider()), configurationOf(c.makeVisionProvider()),
            configurationOf(c.makeLibrarianProvider()), configurationOf(c.makeMemeProvider())};
}

// What a lane was built as: "managed:<lane>", "direct:<provider>:<key>", or "none".
std::string describe(const std::optional<LLMConfiguration>& configuration) {
    if (!configuration)
        return "none";
    if (configuration->lane)
        return "managed:" + configuration->lane->toStdString();
    return "direct:" + configuration->providerName.toStdString() + ":" + configuration->apiKey.toStdString();
}

TEST_F(CoordinatorTest, AGivenFolderHoldsEveryFileAndNoLegacyMoveRuns) {
    // A data folder of an older installation lies where the legacy move would look.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/TarvoRurez")));
    writeNotes(dir, {seedNote(seedID(1), QStringLiteral("likes tea"))});

    auto c = makeCoordinator();
    EXPECT_EQ(c->migrationReport().summary(), QStringLiteral("no migration needed"));
    EXPECT_EQ(c->dataDirectory(), dir.path());
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/TarvoRurez")).isDir());
    EXPECT_FALSE(QFileInfo::exists(JSONFileStore::defaultDirectory()));

    c->settings().update([](VovSettings& s) { s.memoryEnabled = false; });
    c->chat().addNote(QStringLiteral("hello"), std::nullopt);
    runTask(c->afterChatTurn());
    ASSERT_TRUE(historyWritten(*c));
    for (const char* file : {"settings.json", "chat.json", "memory.json", "extraction.json"})
        EXPECT_TRUE(dir.exists(QString::fromUtf8(file))) << file;
    EXPECT_FALSE(QFileInfo::exists(JSONFileStore::defaultDirectory()));
}

TEST_F(CoordinatorTest, TheDefaultFolderTakesOverTheLegacyFolderAndKeyringItems) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString legacy = base + QStringLiteral("/TarvoRurez");
    ASSERT_TRUE(QDir().mkpath(legacy));
    writeNotes(dir, {seedNote(seedID(1), QStringLiteral("likes tea"))});
    ASSERT_TRUE(
        QFile::copy(dir.file(QStringLiteral("memory.json")), legacy + QStringLiteral("/memory.json")));
    const auto secrets = std::make_shared<FakeSecretStore>();
    secrets->put(KeychainHelper::kLegacyService, KeychainHelper::canvasAPITokenAccount,
                 QStringLiteral("canvas"));

    VovCoordinatorDependencies dependencies;
    dependencies.clock = clock;
    dependencies.scheduler = scheduler;
    dependencies.keychain = std::make_shared<KeychainHelper>(secrets);
    VovCoordinator c(QString(), dependencies);
    EXPECT_EQ(c.dataDirectory(), JSONFileStore::defaultDirectory());
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(c.memory().allNotes(false).size(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return secrets->item(KeychainHelper::kService, KeychainHelper::canvasAPITokenAccount).has_value();
        },
        2000));
}

TEST_F(LanesTest, EachFactoryTakesTheManagedLaneThenItsDirectOneThenNone) {
    const Environment allKeys{{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("m")},
                              {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")},
                              {QStringLiteral("VISION_MODEL_ID"), QStringLiteral("v")},
                              {QStringLiteral("VISION_MODEL_API_KEY"), QStringLiteral("vision-key")},
                              {QStringLiteral("LIBRARIAN_MODEL_API_KEY"), QStringLiteral("lib-key")},
                              {QStringLiteral("MEME_MODEL_API_KEY"), QStringLiteral("meme-key")}};
    const QString https = QStringLiteral("https://cloud.example.test/v1");
    struct Case {
        const char* name;
        QString backend;
        QString managedMain;
        Environment environment;
        const char* main;
        const char* vision;
        const char* librarian;
        const char* meme;
    };
    const Case cases[] = {
        {"managed wins over every direct variable", https, QStringLiteral("mm"), allKeys, "managed:main",
         "managed:vision", "managed:librarian", "managed:main"},
        {"the meme lane follows the managed main lane", https, QString(), allKeys,
         "direct:deepinfra:main-key", "managed:vision", "managed:librarian", "direct:meme:meme-key"},
        {"ftp backend", QStringLiteral("ftp://cloud.example.test/v1"), QStringLiteral("mm"), allKeys,
         "direct:deepinfra:main-key", "direct:deepinfra:vision-key", "direct:deepinfra:lib-key",
         "direct:meme:meme-key"},
        {"backend without a host",
         QStringLiteral("/v1"),
         QStringLiteral("mm"),
         {},
         "none",
         "none",
         "none",
         "none"},
        {"plain http backend off this machine",
         QStringLiteral("http://cloud.example.test/v1"),
         QStringLiteral("mm"),
         {},
         "none",
         "none",
         "none",
         "none"},
        {"no keys, no managed lane", QString(), QStringLiteral("mm"), {}, "none", "none", "none", "none"},
        {"empty vision key falls back to the main key",
         QString(),
         QString(),
         {{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("m")},
          {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")},
          {QStringLiteral("VISION_MODEL_ID"), QStringLiteral("v")},
          {QStringLiteral("VISION_MODEL_API_KEY"), QString()}},
         "direct:deepinfra:main-key",
         "direct:deepinfra:main-key",
         "direct:deepinfra:main-key",
         "direct:meme:main-key"},
        {"no model ids: no direct main or vision",
         QString(),
         QString(),
         {{QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")}},
         "none",
         "none",
         "direct:deepinfra:main-key",
         "direct:meme:main-key"},
        // A key goes only to https (or http on this machine).
        {"main base URL in plain http",
         QString(),
         QString(),
         {{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("m")},
          {QStringLiteral("MAIN_MODEL_BASE_URL"), QStringLiteral("http://models.example.test/v1")},
          {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")}},
         "none",
         "none",
         "none",
         "none"},
        {"main base URL without a scheme",
         QString(),
         QString(),
         {{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("m")},
          {QStringLiteral("MAIN_MODEL_BASE_URL"), QStringLiteral("models.example.test/v1")},
          {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")}},
         "none",
         "none",
         "none",
         "none"},
    };
    for (const Case& c : cases) {
        writeMarket(c.backend, c.managedMain);
        auto coordinator = makeWith(c.environment);
        const Lanes lanes = lanesOf(*coordinator);
        EXPECT_EQ(describe(lanes.main), c.main) << c.name;
        EXPECT_EQ(describe(lanes.vision), c.vision) << c.name;
        EXPECT_EQ(describe(lanes.librarian), c.librarian) << c.name;
        EXPECT_EQ(describe(lanes.meme), c.meme) << c.name;
    }
}

// Where each direct lane sends its requests: "<base URL> <model> <key>", or "none".
std::string destination(const std::optional<LLMConfiguration>& configuration) {
    if (!configuration)
        return "none";
    const QString text =
        configuration->baseURL.toString() + u' ' + configuration->modelID + u' ' + configuration->apiKey;
    return text.toStdString();
}

// A lane that borrows the main key never takes it (nor the day's chat the librarian summarises) to
// a service the user did not point the main lane at; a lane with its own key keeps the default
// endpoint; nothing changes for a user who sets no base URL.
TEST_F(LanesTest, LanesThatBorrowTheMainKeyGoWhereTheMainLaneGoes) {
    const QString own = QStringLiteral("https://models.example.test/v1");
    const std::string ownURL = own.toStdString();
    const std::string defaultURL = SettingsStore::kDefaultEndpoint.toStdString();
    const std::string defaultModel = SettingsStore::kDefaultLibrarianModelID.toStdString();
    const Environment mainOnly{{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("m")},
                               {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("main-key")},
                               {QStringLiteral("MAIN_MODEL_BASE_URL"), own},
                               {QStringLiteral("VISION_MODEL_ID"), QStringLiteral("v")}};
    const auto with = [&mainOnly](std::initializer_list<std::pair<const char*, const char*>> more) {
        Environment environment = mainOnly;
        for (const auto& [name, value] : more)
            environment.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        return environment;
    };
    Environment noBaseURL = mainOnly;
    noBaseURL.remove(QStringLiteral("MAIN_MODEL_BASE_URL"));
    const struct {
        const char* name;
        Environment environment;
        std::string main, vision, librarian, meme;
    } cases[] = {
        {"the main key on the user's endpoint: every lane there, on the main model", mainOnly,
         ownURL + " m main-key", ownURL + " v main-key", ownURL + " m main-key", ownURL + " m main-key"},
        {"a librarian key of its own: the default endpoint for the librarian only",
         with({{"LIBRARIAN_MODEL_API_KEY", "lib-key"}}), ownURL + " m main-key", ownURL + " v main-key",
         defaultURL + " " + defaultModel + " lib-key", ownURL + " m main-key"},
        {"keys of their own everywhere",
         with({{"LIBRARIAN_MODEL_API_KEY", "lib-key"},
               {"MEME_MODEL_API_KEY", "meme-key"},
               {"VISION_MODEL_API_KEY", "vision-key"},
               {"LIBRARIAN_MODEL_ID", "small"}}),
         ownURL + " m main-key", defaultURL + " v vision-key", defaultURL + " small lib-key",
         defaultURL + " small meme-key"},
        {"a named librarian model goes with the main key", with({{"LIBRARIAN_MODEL_ID", "small"}}),
         ownURL + " m main-key", ownURL + " v main-key", ownURL + " small main-key",
         ownURL + " small main-key"},
        {"no base URL: the default endpoint and model, as ever", noBaseURL, defaultURL + " m main-key",
         defaultURL + " v main-key", defaultURL + " " + defaultModel + " main-key",
         defaultURL + " " + defaultModel + " main-key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto coordinator = makeWith(c.environment);
        const Lanes lanes = lanesOf(*coordinator);
        EXPECT_EQ(destination(lanes.main), c.main);
        EXPECT_EQ(destination(lanes.vision), c.vision);
        EXPECT_EQ(destination(lanes.librarian), c.librarian);
        EXPECT_EQ(destination(lanes.meme), c.meme);
    }
}

TEST_F(LanesTest, LanesAreBuiltAfreshAtEveryCall) {
    auto c = makeWith({});
    EXPECT_FALSE(configurationOf(c->makeMainProvider()));
    writeMarket(QStringLiteral("https://cloud.example.test/v1"));
    const auto signedOut = configurationOf(c->makeMainProvider());
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->modelID, QStringLiteral("managed-main"));
    EXPECT_FALSE(signedOut->sessionToken);

    runTask(keychain->write(KeychainHelper::sessionTokenAccount, QStringLiteral("tok")));
    const auto vision = configurationOf(c->makeVisionProvider());
    ASSERT_TRUE(vision);
    EXPECT_EQ(vision->sessionToken, QStringLiteral("tok"));
    EXPECT_EQ(vision->completionsPath, QStringLiteral("vision/completions"));
}

class ChatLaneTest : public LanesTest {
protected:
    void say(VovCoordinator& c, const QString& text) {
        c.chat().submit(text, false);
        ASSERT_TRUE(QTest::qWaitFor([&c] { return !c.chat().isBusy(); }, 8000)) << "the turn did not end";
    }
};

TEST_F(ChatLaneTest, DirectAndManagedRequestsCarryTheirOwnCredentials) {
    auto direct = makeWith(directMain());
    server.replyStream(SseTranscript().text(QStringLiteral("Hi there.")).done());
    say(*direct, QStringLiteral("hello"));
    RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer sk-test"));
    EXPECT_FALSE(request.header("X-Tarvo-Lane"));
    EXPECT_EQ(server.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("test-model"));
    EXPECT_EQ(direct->chat().messages().last().text, QStringLiteral("Hi there."));
    EXPECT_EQ(direct->history().messages().last().text, QStringLiteral("Hi there."));
    direct.reset();

    // The managed lane on this machine, signed out and then signed in: never the API key.
    writeMarket(server.baseURL().toString());
    auto managed = makeWith(directMain());
    server.replyStream(SseTranscript().text(QStringLiteral("Managed.")).done());
    say(*managed, QStringLiteral("again"));
    request = server.lastRequest();
    EXPECT_EQ(request.path, QByteArray("/v1/chat/completions"));
    EXPECT_EQ(request.header("X-Tarvo-Lane"), QByteArray("main"));
    EXPECT_FALSE(request.header("Authorization"));

    runTask(keychain->write(KeychainHelper::sessionTokenAccount, QStringLiteral("session-1")));
    auto signedIn = makeWith(directMain());
    server.replyStream(SseTranscript().text(QStringLiteral("Signed in.")).done());
    say(*signedIn, QStringLiteral("once more"));
    EXPECT_EQ(server.lastRequest().header("Authorization"), QByteArray("Bearer session-1"));
    EXPECT_EQ(server.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("managed-main"));
}

TEST_F(ChatLaneTest, WithoutAModelTheChatNamesTheVariablesAndOffersSignInOnlyWithABackend) {
    // The shipped deployment has no backend address: nothing to sign in to.
    auto shipped = makeWith({});
    say(*shipped, QStringLiteral("hello"));
    EXPECT_EQ(
        shipped->chat().lastError(),
        QStringLiteral("Model not configured: set MAIN_MODEL_ID and MAIN_MODEL_API_KEY, then restart the "
                       "app (see the README)"));
    EXPECT_FALSE(shipped->offersSignIn());
    shipped.reset();

    // A backend without a managed main lane: signing in is worth a mention.
    writeMarket(QStringLiteral("https://cloud.example.test/v1"), QString());
    auto deployed = makeWith({{QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-test")}});
    say(*deployed, QStringLiteral("hello"));
    EXPECT_EQ(deployed->chat().lastError(),
              QStringLiteral("Model not configured: sign in, or set MAIN_MODEL_ID and MAIN_MODEL_API_KEY, "
                             "then restart"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LanesTest, TheChatAnswersComeFromTheCoordinatorAndFallBackOnceItIsGone) {
    const auto capturer = std::make_shared<FakeScreenCapturer>();
    VovCoordinatorDependencies dependencies;
    dependencies.clock = clock;
    dependencies.scheduler = scheduler;
    dependencies.keychain = keychain;
    dependencies.capturer = capturer;
    dependencies.permissions = permissions;
    Environment environment = directMain();
    environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), marketDir.file(QStringLiteral("market.json")));
    dependencies.environment = environment;
    auto c = std::make_unique<VovCoordinator>(dir.path(), dependencies);
    c->settings().update([](VovSettings& s) {
        s.memoryEnabled = false;
        s.excludedBundleIDs = {QStringLiteral("a.b"), QStringLiteral("a.b"), QStringLiteral("c.d")};
        s.actionConfirmations = {{QStringLiteral("calendar_write"), false}};
    });
    c->sessions().ensureActiveSession(clock->now(), QTimeZone::utc());

    // A chat engine outside the coordinator, with the coordinator as its environment.
    TempDataDir own;
    ChatHistoryStore history(own.path());
    MemoryStore memory(own.path(), *clock);
    ChatService service(history, memory, nullptr, *clock);
    service.configure(*c);
    ChatEnvironment& present = service.environment();
    EXPECT_TRUE(runTask(present.mainProvider()));
    EXPECT_FALSE(runTask(present.visionProvider()));
    EXPECT_EQ(runTask(present.mainConfig()).modelID, QStringLiteral("test-model"));
    EXPECT_EQ(present.capturer(), capturer);
    EXPECT_TRUE(present.toolExecutor());
    EXPECT_EQ(runTask(present.excludedBundleIDs()),
              (QSet<QString>{QStringLiteral("a.b"), QStringLiteral("c.d")}));
    EXPECT_EQ(runTask(present.sessionID()), c->sessions().activeSession()->id);
    const VovSettings live = runTask(present.currentSettings());
    EXPECT_FALSE(live.memoryEnabled);
    EXPECT_EQ(live.actionConfirmations.size(), 1);

    permissions->grantOnRequest = true;
    runTask(present.requestScreenPermission());
    EXPECT_EQ(permissions->requests, 1) << "the desktop was asked";
    EXPECT_TRUE(c->settings().settings().screenCaptureRequestedBefore);
    EXPECT_TRUE(c->screenCaptureGranted()) << "and its answer published";

    c.reset();
    ChatEnvironment& gone = service.environment();
    EXPECT_FALSE(runTask(gone.mainProvider()));
    EXPECT_FALSE(runTask(gone.visionProvider()));
    const MainModelConfig config = runTask(gone.mainConfig());
    EXPECT_EQ(config.provider, QStringLiteral("deepinfra"));
    EXPECT_EQ(config.baseURL, SettingsStore::kDefaultEndpoint);
    EXPECT_TRUE(config.modelID.isEmpty());
    EXPECT_EQ(config.maxOutputTokens, 1024);
    const SituationSnapshot situation = runTask(gone.situation());
    EXPECT_EQ(situation.summary, QStringLiteral("(unavailable)"));
    EXPECT_EQ(situation.mode, CoachMode::openEnded);
    EXPECT_EQ(situation.roles, QSet<AssistantRole>{AssistantRole::accountabilityPartner});
    EXPECT_EQ(situation.persona, CompanionPersona::classic);
    EXPECT_TRUE(situation.canvasConnected);
    EXPECT_TRUE(situation.referenceTOC.isEmpty() && situation.sessionInfo.isEmpty());
    EXPECT_FALSE(gone.capturer());
    EXPECT_FALSE(gone.toolExecutor());
    EXPECT_TRUE(runTask(gone.excludedBundleIDs()).isEmpty());
    EXPECT_FALSE(runTask(gone.sessionID()));
    const VovSettings fallback = runTask(gone.currentSettings());
    EXPECT_TRUE(fallback.memoryEnabled);
    EXPECT_TRUE(fallback.actionConfirmations.isEmpty());
    // The callbacks do nothing.
    runTask(gone.applyActions({}));
    runTask(gone.turnCompleted());
    runTask(gone.requestScreenPermission());
    EXPECT_EQ(permissions->requests, 1);
}

// Where there is no X11 desktop (offscreen), the coordinator's own desktop services see no
// application, grant nothing and take no screenshots.
TEST_F(LanesTest, WithoutADesktopNothingIsSeenOrGranted) {
    VovCoordinatorDependencies dependencies;
    dependencies.clock = clock;
    dependencies.scheduler = scheduler;
    dependencies.keychain = keychain;
    VovCoordinator c(dir.path(), dependencies);
    EXPECT_FALSE(c.capturer());
    EXPECT_FALSE(c.permissions().screenCaptureGranted());
    EXPECT_FALSE(c.permissions().accessibilityGranted());
    runTask(c.pollOnce(clock->now()));
    EXPECT_FALSE(c.currentSession());
    EXPECT_FALSE(c.screenCaptureGranted());
}

TEST_F(LanesTest, AnOverriddenMainProviderServesEveryCall) {
    auto c = makeWith({});
    const auto provider = std::make_shared<OpenAICompatibleProvider>(
        LLMConfiguration{.providerName = QStringLiteral("deepinfra"),
                         .baseURL = QUrl(QStringLiteral("http://127.0.0.1:9/v1")),
                         .modelID = QStringLiteral("override")},
        nullptr);
    c->setMainProviderOverride(provider);
    EXPECT_EQ(runTask(c->makeMainProvider()), provider);
    EXPECT_EQ(runTask(c->makeMainProvider()), provider) << "the override is not used up by a call";
}

} // namespace
} // namespace wobblefen::test
