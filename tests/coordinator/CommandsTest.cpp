// The user's commands: rules, the memory wipe and export, a new session, outcomes of proactive
// messages, the permission and setup flags, and the wipe setting aside memory work that was
// waiting on the model.
#include "LanesFixture.h"
#include "MemorySeeds.h"
#include "chat/ChatHistoryStore.h"
#include "chat/ChatService.h"
#include "coordinator/UserCommands.h"
#include "core/Async.h"
#include "core/Json.h"
#include "librarian/LibrarianService.h"
#include "librarian/SessionRolloverService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/SettingsStore.h"
#include "situation/ActivityTracker.h"
#include "situation/InterventionService.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

namespace wobblefen::test {
namespace {

const QString kArchive = QStringLiteral("chat-2025-03-06-ABCDEF12.json");
const QString kBareArchive = QStringLiteral("chat-.json");
const QString kIntent = QStringLiteral("intent.json");
const QString kBackup = QStringLiteral("memory.v1-backup-2025-03-01T09-30-00Z.json");
const QString kLinkedArchive = QStringLiteral("chat-2025-03-05-LINK0000.json");
const QString kFolderArchive = QStringLiteral("chat-2025-03-04-FOLDER00.json");

// The files the wipe rewrites through their stores.
const QStringList kRewritten{QStringLiteral("memory.json"),       QStringLiteral("reference.json"),
                             QStringLiteral("observations.json"), QStringLiteral("summaries.json"),
                             QStringLiteral("sessions.json"),     QStringLiteral("chat.json"),
                             QStringLiteral("meetings.json")};
// The files it leaves as they are.
const QStringList kUntouched{QStringLiteral("settings.json"), QStringLiteral("rules.json"),
                             QStringLiteral("activity.json"), kBackup};

const QString kEmptyExtraction =
    QStringLiteral(R"({"notes":[],"observations":[],"referenceItems":[],"proposedSections":[]})");

QJsonArray fileArray(const TempDataDir& dir, const QString& name) {
    return QJsonDocument::fromJson(dir.read(name)).array();
}

class CommandsTest : public LanesTest {
protected:
    // Something in every store the wipe empties, and in those it must leave alone.
    void fillEverything(VovCoordinator& c) {
        c.memory().addNote(QStringLiteral("Ada studies physics"), MemoryCategory::misc, MemoryKind::fact,
                           MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock->now());
        addItem(c.reference(),
                seedItem(seedID(1), QStringLiteral("academics.courses"), QStringLiteral("PHY 101")));
        addItem(c.reference(),
                seedItem(seedID(2), QStringLiteral("hobbies.chess"), QStringLiteral("Openings")));
        c.observations().add(
            seedObservation(seedID(3), "2025-03-07T08:00:00Z", QStringLiteral("read a paper")));
        PeriodSummary day;
        day.id = seedID(4);
        day.startDate = at("2025-03-06T08:00:00Z");
        day.endDate = at("2025-03-06T20:00:00Z");
        day.summary = QStringLiteral("a day");
        day.createdAt = day.endDate;
        c.summaries().add(day);
        c.sessions().ensureActiveSession(clock->now(), clock->timeZone());
        c.chat().addNote(QStringLiteral("remember the lab"), std::nullopt);
        MeetingRecord meeting;
        meeting.id = seedID(5);
        meeting.startedAt = at("2025-03-06T10:00:00Z");
        c.meetings().save(meeting);
        AccountabilityRule rule;
        rule.id = seedID(6);
        rule.name = QStringLiteral("No videos");
        c.rules().add(rule);
        c.settings().update([](VovSettings& s) { s.memeModeEnabled = true; });
        frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("editor")});
        c.activity().poll(clock->now());
        c.activity().persist();
    }

    // The day archives and the other files that lie beside the stores.
    static void layFiles(const TempDataDir& folder) {
        folder.write(kArchive, "[]");
        folder.write(kBareArchive, "[]");
        folder.write(kIntent, "{}");
        folder.write(kBackup, "{}");
        folder.write(QStringLiteral("chat.json.tmp"), "x"); // not a .json name: stays
    }

    std::unique_ptr<VovCoordinator> makeIn(const TempDataDir& folder) {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        return std::make_unique<VovCoordinator>(folder.path(), dependencies);
    }

    // The librarian's lane on the fake model server.
    void wireLibrarian(VovCoordinator& c) {
        LibrarianCollaborators collaborators;
        const LLMConfiguration configuration{.providerName = QStringLiteral("deepinfra"),
                                             .baseURL = server.baseURL(),
                                             .modelID = QStringLiteral("librarian-model"),
                                             .apiKey = QStringLiteral("sk-lib")};
        std::shared_ptr<LLMProvider> provider =
            std::make_shared<OpenAICompatibleProvider>(configuration, &network);
        collaborators.providerProvider = [provider] { return readyTask(provider); };
        collaborators.observations = &c.observations();
        collaborators.reference = &c.reference();
        c.librarian().configure(std::move(collaborators));
    }

    void answerLater(const QString& text, int delayMs = 150) {
        server.replyStream(SseTranscript().pause(delayMs).text(text).done());
    }

    void waitForRequests(qsizetype count) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() >= count; }, 8000));
    }

    QNetworkAccessManager network;
};

// On a full and on an empty memory: every store's file is written empty, the archives and
// intent.json go, the rest stays byte for byte, and the day starts afresh in one session.
TEST_F(CommandsTest, DeletingAllMemoryEmptiesTheStoresAndDeletesTheArchives) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full memory" : "empty memory");
        const TempDataDir folder;
        layFiles(folder);
        auto c = makeIn(folder);
        if (full)
            fillEverything(*c);
        for (const QString& name : kRewritten)
            folder.write(name, folder.exists(name) ? folder.read(name) : QByteArray("stale"));
        QMap<QString, QByteArray> kept;
        for (const QString& name : kUntouched)
            kept.insert(name, folder.exists(name) ? folder.read(name) : QByteArray());
        const quint64 generation = c->wipeGeneration();

        runTask(c->deleteAllMemory());

        EXPECT_EQ(c->wipeGeneration(), generation + 1);
        EXPECT_TRUE(c->memory().allNotes(true).isEmpty());
        EXPECT_TRUE(c->reference().allItems().isEmpty());
        EXPECT_EQ(c->reference().data().sections.size(), ReferenceMemoryStore::fixedSections().size());
        EXPECT_EQ(c->observations().count(), 0);
        EXPECT_TRUE(c->summaries().summaries().isEmpty());
        EXPECT_TRUE(c->meetings().list().isEmpty());
        EXPECT_TRUE(c->history().messages().isEmpty());
        EXPECT_TRUE(c->chat().messages().isEmpty()) << "the chat panel shows the empty history";
        ASSERT_EQ(c->sessions().sessions().size(), 1);
        EXPECT_EQ(c->sessions().sessions().first().dayKey, QStringLiteral("2025-03-07"));
        EXPECT_EQ(c->activeDailySession(), c->sessions().activeSession()) << "published";

        for (const QString& name : kRewritten)
            EXPECT_NE(folder.read(name), QByteArray("stale")) << name.toStdString();
        EXPECT_EQ(fileArray(folder, QStringLiteral("chat.json")), QJsonArray());
        EXPECT_EQ(fileArray(folder, QStringLiteral("observations.json")), QJsonArray());
        EXPECT_EQ(fileArray(folder, QStringLiteral("meetings.json")), QJsonArray());
        for (const QString& name : {kArchive, kBareArchive, kIntent})
            EXPECT_FALSE(folder.exists(name)) << name.toStdString();
        EXPECT_TRUE(folder.exists(QStringLiteral("chat.json.tmp")));
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            EXPECT_EQ(folder.read(it.key()), it.value()) << it.key().toStdString();
        if (full) {
            EXPECT_EQ(c->rules().rules().size(), 1);
            EXPECT_TRUE(c->settings().settings().memeModeEnabled);
            EXPECT_TRUE(c->activity().currentSession());
        }
    }
}

// Names are matched inside the data folder only: a link named like an archive goes itself, and a
// folder so named stays, logged, while the other archives still go.
TEST_F(CommandsTest, TheWipeRemovesALinkItselfAndLogsAFolderNamedLikeAnArchive) {
    TempDataDir elsewhere;
    elsewhere.write(QStringLiteral("keep.json"), "precious");
    ASSERT_TRUE(QFile::link(elsewhere.file(QStringLiteral("keep.json")), dir.file(kLinkedArchive)));
    ASSERT_TRUE(QDir(dir.path()).mkpath(kFolderArchive + QStringLiteral("/inside")));
    dir.write(kFolderArchive + QStringLiteral("/inside/day.json"), "[]");
    layFiles(dir);
    auto c = makeCoordinator();

    runTask(c->deleteAllMemory());

    EXPECT_FALSE(QFileInfo(dir.file(kLinkedArchive)).isSymLink());
    EXPECT_FALSE(dir.exists(kLinkedArchive));
    EXPECT_EQ(elsewhere.read(QStringLiteral("keep.json")), QByteArray("precious"));
    EXPECT_TRUE(dir.exists(kFolderArchive + QStringLiteral("/inside/day.json")));
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to delete ") + kFolderArchive + QStringLiteral(": ")),
              1);
    EXPECT_FALSE(dir.exists(kArchive)) << "the loop went on";
    EXPECT_FALSE(dir.exists(kIntent));
}

// After a wipe: the memory block, every built-in section at 0 items, no observations block.
TEST_F(CommandsTest, TheExportAfterAWipeHasTwoBlocks) {
    auto c = makeCoordinator();
    fillEverything(*c);
    runTask(c->deleteAllMemory());

    const QString text = runTask(c->exportMemoryText());
    const QStringList blocks = text.split(UserCommands::kExportBlockSeparator);
    ASSERT_EQ(blocks.size(), 2) << text.toStdString();
    EXPECT_EQ(blocks[0], QStringLiteral("Wobblefen — Memory Export\n\nExported: 2025-03-07T09:30:00Z\n\n"
                                        "No memories yet."));
    const QStringList contents = blocks[1].split(u'\n');
    EXPECT_EQ(contents.first(), QStringLiteral("Reference memory — table of contents"));
    EXPECT_EQ(contents.size() - 1, ReferenceMemoryStore::fixedSections().size());
    for (const ReferenceSectionMeta& section : ReferenceMemoryStore::fixedSections()) {
        const QString line = QStringLiteral("- ") + section.path + QStringLiteral(" — ") + section.title +
                             QStringLiteral(" (0 items");
        EXPECT_EQ(contents.filter(line).size(), 1) << line.toStdString();
    }
    EXPECT_FALSE(text.contains(QStringLiteral("Observations")));
    EXPECT_FALSE(text.endsWith(u'\n'));
}

// Exactly the newest 200 observations, newest first, each at its UTC time.
TEST_F(CommandsTest, TheExportListsTheNewest200Observations) {
    // Stored in no particular order: the oldest and the newest in the middle of the file.
    const QDateTime first = at("2025-03-07T15:00:00Z").addSecs(-249 * 60);
    QJsonArray stored;
    for (int i : {3, 249, 0}) {
        DatedObservation o =
            seedObservation(seedID(100 + i), "2025-03-01T00:00:00Z", QStringLiteral("observation %1").arg(i));
        o.occurredAt = first.addSecs(i * 60);
        stored.append(o.toJson());
    }
    for (int i = 1; i < 249; ++i) {
        if (i == 3)
            continue;
        DatedObservation o =
            seedObservation(seedID(100 + i), "2025-03-01T00:00:00Z", QStringLiteral("observation %1").arg(i));
        o.occurredAt = first.addSecs(i * 60);
        stored.append(o.toJson());
    }
    dir.write(QStringLiteral("observations.json"), QJsonDocument(stored).toJson());
    auto c = makeCoordinator();
    ASSERT_EQ(c->observations().count(), 250);
    c->memory().addNote(QStringLiteral("Ada studies physics"), MemoryCategory::misc, MemoryKind::fact,
                        MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock->now());

    const QStringList blocks = runTask(c->exportMemoryText()).split(UserCommands::kExportBlockSeparator);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].endsWith(QStringLiteral("Ada studies physics"))) << blocks[0].toStdString();
    const QStringList lines = blocks[2].split(u'\n');
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines[0], QStringLiteral("Observations"));
    EXPECT_EQ(lines[1], QStringLiteral("- 2025-03-07T15:00:00Z: observation 249"));
    EXPECT_EQ(lines[200], QStringLiteral("- 2025-03-07T11:41:00Z: observation 50"));
}

// A new id is appended; a stored one is replaced where it stands and stamped as updated now.
TEST_F(CommandsTest, SavingARuleAppendsOrReplacesInPlace) {
    auto c = makeCoordinator();
    QList<AccountabilityRule> rules;
    for (int i = 0; i < 3; ++i) {
        AccountabilityRule rule;
        rule.id = seedID(10 + i);
        rule.name = QStringLiteral("rule %1").arg(i);
        rule.createdAt = at("2025-03-01T08:00:00Z");
        rule.updatedAt = rule.createdAt;
        rules << rule;
    }
    runTask(c->saveRule(rules[0]));
    runTask(c->saveRule(rules[1]));
    clock->advance(3600);
    AccountabilityRule changed = rules[0];
    changed.name = QStringLiteral("renamed");
    runTask(c->saveRule(changed));
    runTask(c->saveRule(rules[2]));

    const QList<AccountabilityRule>& stored = c->rules().rules();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].id, rules[0].id);
    EXPECT_EQ(stored[0].name, QStringLiteral("renamed"));
    EXPECT_EQ(stored[0].updatedAt, clock->now());
    EXPECT_EQ(stored[1].updatedAt, rules[1].updatedAt);
    EXPECT_EQ(stored[2].id, rules[2].id);
    EXPECT_EQ(c->ruleList(), stored) << "published";
    EXPECT_EQ(fileArray(dir, QStringLiteral("rules.json")).size(), 3);

    runTask(c->setRuleEnabled(false, rules[1].id));
    EXPECT_FALSE(c->ruleList()[1].enabled);
    runTask(c->deleteRule(rules[1].id));
    runTask(c->deleteRule(seedID(99))); // unknown: nothing changes, still written
    EXPECT_EQ(c->ruleList().size(), 2);
}

// The outcome is recorded as an observation linked to the day's session, also for an unknown record.
TEST_F(CommandsTest, AnOutcomeIsRecordedAsAnObservation) {
    struct Case {
        InterventionOutcome outcome;
        std::optional<QString> response;
        QString summary;
    };
    const QList<Case> cases{
        {InterventionOutcome::dismissed, std::nullopt, QStringLiteral("Proactive message dismissed")},
        {InterventionOutcome::contextCorrected, QStringLiteral("I was reading the paper"),
         QStringLiteral("Proactive message contextCorrected: I was reading the paper")},
    };
    auto c = makeCoordinator();
    c->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    for (const Case& test : cases) {
        clock->advance(60);
        runTask(c->recordInterventionOutcome(seedID(77), test.outcome, test.response));
        const DatedObservation& o = c->observations().observations().last();
        EXPECT_EQ(o.summary, test.summary);
        EXPECT_EQ(o.source, ObservationSource::intervention);
        EXPECT_EQ(o.tags, (QStringList{QStringLiteral("intervention"), QStringLiteral("outcome")}));
        EXPECT_EQ(o.occurredAt, clock->now());
        EXPECT_TRUE(o.observedFacts.isEmpty());
        EXPECT_FALSE(o.inference || o.uncertainty || o.archivedIntoPeriodID);
        EXPECT_TRUE(c->sessions().activeSession()->observationIDs.contains(o.id));
        EXPECT_EQ(c->recentObservations().first().id, o.id) << "published";
    }
}

// Asking is remembered whatever the desktop answers; finishing the setup is stored.
TEST_F(CommandsTest, TheSetupFlagsAreSetAndWritten) {
    auto c = makeCoordinator();
    permissions->grantOnRequest = false;
    runTask(c->requestScreenCapturePermission());
    EXPECT_EQ(permissions->requests, 1);
    EXPECT_TRUE(c->settingsSnapshot().screenCaptureRequestedBefore);
    EXPECT_FALSE(c->screenCaptureGranted());

    permissions->grantOnRequest = true;
    runTask(c->requestScreenCapturePermission());
    EXPECT_TRUE(c->screenCaptureGranted()) << "the refresh republishes the probe";

    runTask(c->markOnboardingComplete());
    const QJsonObject settings = QJsonDocument::fromJson(dir.read(QStringLiteral("settings.json"))).object();
    EXPECT_TRUE(settings.value(QStringLiteral("hasCompletedOnboarding")).toBool());
    EXPECT_TRUE(settings.value(QStringLiteral("screenCaptureRequestedBefore")).toBool());
}

// The memory commands the screens may call: unknown ids and blank text change nothing, reads give
// nothing for what is not there.
TEST_F(CommandsTest, MemoryCommandsLeaveUnknownIdsAndBlankTextAlone) {
    auto c = makeCoordinator();
    const QUuid note =
        c->memory()
            .addNote(QStringLiteral("likes tea"), MemoryCategory::misc, MemoryKind::fact,
                     MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock->now())
            ->id;
    runTask(c->correctNote(note, QStringLiteral(" \n ")));
    EXPECT_EQ(c->memory().allNotes(true).first().text, QStringLiteral("likes tea"));
    runTask(c->correctNote(note, QStringLiteral("  likes coffee ")));
    EXPECT_EQ(c->memoryNotes().first().text, QStringLiteral("likes coffee"));
    EXPECT_EQ(c->memoryNotes().first().kind, MemoryKind::correction);
    runTask(c->deleteNote(note));
    EXPECT_TRUE(c->memoryNotes().isEmpty());

    c->reference().proposeSection(QStringLiteral("hobbies.chess"), QStringLiteral("Chess"), QString());
    runTask(c->confirmSection(QStringLiteral("hobbies.chess")));
    const ReferenceItem item =
        seedItem(seedID(1), QStringLiteral("hobbies.chess"), QStringLiteral("Openings"));
    c->reference().upsertItem(item);
    const std::optional<ReferenceSection> section =
        runTask(c->readReferenceSection(QStringLiteral("hobbies.chess")));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->items.size(), 1);
    runTask(c->deleteReferenceItem(item.id));
    runTask(c->rejectSection(QStringLiteral("hobbies.chess")));
    runTask(c->rejectSection(QStringLiteral("academics.courses"))); // built in: stays
    EXPECT_FALSE(runTask(c->readReferenceSection(QStringLiteral("hobbies.chess"))));
    EXPECT_TRUE(runTask(c->readReferenceSection(QStringLiteral("academics.courses"))));

    c->observations().add(seedObservation(seedID(3), "2025-03-07T08:00:00Z", QStringLiteral("seen")));
    runTask(c->deleteObservation(seedID(4)));
    EXPECT_EQ(c->observations().count(), 1);
    runTask(c->deleteObservation(seedID(3)));
    EXPECT_EQ(c->observations().count(), 0);

    EXPECT_FALSE(runTask(c->expandPeriod(seedID(5)))) << "no such summary";
    PeriodSummary day;
    day.id = seedID(6);
    day.startDate = at("2025-03-06T08:00:00Z");
    day.endDate = at("2025-03-06T20:00:00Z");
    day.createdAt = day.endDate;
    c->summaries().add(day);
    const std::optional<ExpandedPeriod> expanded = runTask(c->expandPeriod(day.id));
    ASSERT_TRUE(expanded);
    EXPECT_EQ(expanded->summary.id, day.id);
}

TEST_F(CommandsTest, DeletingActivityHistoryEmptiesItAndTheOpenSession) {
    auto c = makeCoordinator();
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("editor")});
    c->activity().poll(clock->now());
    clock->advance(300);
    frontmost->set(FrontmostVov{QStringLiteral("Browser"), QStringLiteral("browser")});
    c->activity().poll(clock->now());
    ASSERT_EQ(c->activity().history().size(), 1);

    runTask(c->deleteActivityHistory());
    EXPECT_TRUE(c->activity().history().isEmpty());
    EXPECT_FALSE(c->currentSession());
    EXPECT_TRUE(c->recentSessions().isEmpty());
    EXPECT_TRUE(dir.exists(QStringLiteral("activity.json")));
}

// The pending turns reach the librarian first; the open session is closed whatever the time, its
// chat archived; without an open session there is nothing to close.
TEST_F(CommandsTest, ANewSessionExtractsThenRollsOver) {
    auto c = makeWith({});
    wireLibrarian(*c);
    c->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    const QUuid first = c->sessions().activeSession()->id;
    c->chat().addNote(QStringLiteral("we spoke about the lab"), std::nullopt);
    runTask(c->afterChatTurn());
    server.replyStream(SseTranscript().text(kEmptyExtraction).done());
    server.replyStream(SseTranscript()
                           .text(QStringLiteral(R"({"summary":"the lab","highlights":[],)"
                                                R"("unfinishedIntent":[]})"))
                           .done());
    clock->advance(60); // same day, just now active: the automatic rollover would wait

    runTask(c->startNewSession());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(c->lastExtractedMessageID()) << "the turn was extracted first";
    EXPECT_NE(c->sessions().activeSession()->id, first);
    EXPECT_TRUE(c->history().messages().isEmpty());
    EXPECT_TRUE(c->chat().messages().isEmpty()) << "reloaded";
    EXPECT_EQ(c->summaries().summaries().size(), 1);
    EXPECT_EQ(dir.entries().filter(QStringLiteral("chat-2025-03-07-")).size(), 1);

    // No open session: nothing is closed or opened.
    c->sessions().deleteAll();
    runTask(c->startNewSession());
    EXPECT_TRUE(c->sessions().sessions().isEmpty());
    EXPECT_EQ(c->summaries().summaries().size(), 1);
}

// A turn made while the librarian writes the day's closeout belongs to the new day: the archive takes
// only what the rollover read, and the user's message and its reply stay in chat.json and on show.
TEST_F(CommandsTest, ATurnMadeDuringTheCloseoutStaysInTheLiveChat) {
    auto c = makeWith(directMain());
    wireLibrarian(*c);
    c->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    c->chat().addNote(QStringLiteral("we spoke about the lab"), std::nullopt);
    const QList<ChatMessage> earlier = c->history().messages();
    answerLater(QStringLiteral(R"({"summary":"the lab","highlights":[],"unfinishedIntent":[]})"), 3000);
    server.replyStream(SseTranscript().text(QStringLiteral("Morning! Coffee first?")).done());

    QCoro::Task<void> rolling = c->startNewSession();
    waitForRequests(1);
    c->chat().submit(QStringLiteral("good morning"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c->chat().isBusy(); }, 8000));
    ASSERT_TRUE(c->rollover().isRollingOver()) << "the turn must end while the closeout is awaited";
    runTask(std::move(rolling));
    ASSERT_TRUE(historyWritten(*c));

    const QStringList archives = dir.entries().filter(QStringLiteral("chat-2025-03-07-"));
    ASSERT_EQ(archives.size(), 1);
    EXPECT_EQ(JSONFileStore(dir.file(archives.first())).load<QList<ChatMessage>>(), earlier);
    const auto live = JSONFileStore(dir.file(QStringLiteral("chat.json"))).load<QList<ChatMessage>>();
    ASSERT_TRUE(live);
    QStringList texts;
    for (const ChatMessage& message : *live)
        texts << message.text;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("good morning"), QStringLiteral("Morning! Coffee first?")}));
    EXPECT_EQ(c->chat().messages(), *live) << "the panel still shows them";
    EXPECT_EQ(c->summaries().summaries().size(), 1);
}

// An extraction waiting on the model when the wipe runs stores nothing of the deleted chat.
TEST_F(CommandsTest, AnExtractionAnsweredAfterTheWipeStoresNothing) {
    auto c = makeWith({});
    wireLibrarian(*c);
    c->chat().addNote(QStringLiteral("my sister is called Maud"), std::nullopt);
    runTask(c->afterChatTurn());
    answerLater(QStringLiteral(R"({"notes":[{"text":"Her sister is Maud"}],)"
                               R"("observations":[{"summary":"talked about Maud"}],"referenceItems":[],)"
                               R"("proposedSections":[]})"));
    QCoro::Task<void> extracting = c->extractPendingTurns();
    waitForRequests(1);

    runTask(c->deleteAllMemory());
    runTask(std::move(extracting));

    EXPECT_TRUE(c->memory().allNotes(true).isEmpty());
    EXPECT_EQ(c->observations().count(), 0);
    EXPECT_EQ(log.count(QStringLiteral("rurez: librarian extraction set aside: memory was deleted")), 1);
}

// A day rollover waiting on the librarian's closeout when the wipe runs leaves no summary, no
// archive, and the wipe's fresh session open.
TEST_F(CommandsTest, ARolloverAnsweredAfterTheWipeStoresNothing) {
    auto c = makeWith({});
    wireLibrarian(*c);
    c->sessions().ensureActiveSession(clock->now(), clock->timeZone());
    c->chat().addNote(QStringLiteral("my sister is called Maud"), std::nullopt);
    answerLater(QStringLiteral(R"({"summary":"talked about Maud","highlights":[],"unfinishedIntent":[]})"));
    QCoro::Task<RolloverOutcome> rolling = c->rollover().forceRollover(clock->now(), clock->timeZone());
    waitForRequests(1);

    runTask(c->deleteAllMemory());
    const QUuid fresh = c->sessions().activeSession()->id;
    const RolloverOutcome outcome = runTask(std::move(rolling));

    EXPECT_FALSE(outcome.rolledOver);
    EXPECT_TRUE(c->summaries().summaries().isEmpty());
    ASSERT_EQ(c->sessions().sessions().size(), 1);
    EXPECT_EQ(c->sessions().activeSession()->id, fresh);
    EXPECT_TRUE(dir.entries().filter(QStringLiteral("chat-")).isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("rurez: rollover set aside: memory was deleted")), 1);
}

} // namespace
} // namespace wobblefen::test
