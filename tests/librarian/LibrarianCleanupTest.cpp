#include "LibrarianFixture.h"

#include "core/Json.h"
#include "llm/Prompts.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// Stated by the user, so no cleanup archives it, and large enough to open the cleanup gate.
MemoryNote bigUserNote() {
    return memoryNote(1, QString(25000, u'u'), MemorySource::explicitUser);
}

PatternNote morningPattern() {
    PatternNote p;
    p.id = noteID(50);
    p.text = QStringLiteral("Morning person");
    p.evidenceCount = 4;
    p.firstObservedAt = at("2026-02-01T07:00:00Z");
    p.lastObservedAt = at("2026-02-09T07:00:00Z");
    p.confidence = 0.7;
    return p;
}

class LibrarianCleanupTest : public LibrarianFixture {
protected:
    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

    QList<QUuid> ids() const {
        QList<QUuid> list;
        for (const MemoryNote& note : memory->allNotes(true))
            list << note.id;
        return list;
    }

    // Runs `during` while the model works on the request.
    void whileTheModelWorks(std::function<void()> during) {
        QObject::connect(
            &server.http(), &LoopbackHttpServer::requestReceived, &server.http(), [during] { during(); },
            Qt::SingleShotConnection);
    }
};

} // namespace

TEST_F(LibrarianCleanupTest, TheGateDecidesWhetherTheModelIsAsked) {
    struct Case {
        int estimate;
        std::optional<qint64> baseline;
        bool asks;
    };
    const Case cases[] = {
        {5999, std::nullopt, false}, {10000, 20000, true}, {8000, 6500, false}, {8000, 6000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        // One "Misc" section of four characters a token ("Misc\n- " is 7 of them); 39,997 characters
        // is the largest block within the budget and estimates 10,000.
        const int size = c.estimate == 10000 ? 39997 : 4 * c.estimate;
        open({memoryNote(1, QString(size - 7, u'a'))}, {}, c.baseline);
        ASSERT_EQ(memory->residentTokenEstimate(), c.estimate);
        const qsizetype before = server.requests().size();
        if (c.asks)
            answer(QStringLiteral("{}"));
        runTask(service->cleanupIfNeeded());
        EXPECT_EQ(server.requests().size() - before, c.asks ? 1 : 0);
        EXPECT_EQ(service->lastCleanupAt().has_value(), c.asks);
    }
}

TEST_F(LibrarianCleanupTest, TheAnswerRefilesKeepsAddsAndArchives) {
    MemoryNote kept = memoryNote(2, QStringLiteral("Drinks oat milk"));
    kept.observationCount = 3;
    kept.confidence = 0.4;
    kept.lastObservedAt = at("2026-03-05T10:00:00Z");
    const MemoryNote dropped = memoryNote(3, QStringLiteral("Dropped note"));
    MemoryNote archived = memoryNote(4, QStringLiteral("Lives in Oslo"));
    archived.status = MemoryStatus::archived;
    const MemoryNote user = bigUserNote();
    open({user, kept, dropped, archived}, {morningPattern()});

    answer(json(R"({"notes": [
        {"text": "drinks  OAT milk", "category": "preferences", "kind": "preference", "source": "explicitUser"},
        {"text": "Drinks oat milk", "category": "goals"},
        {"text": " Moved to Bergen in 2025 ", "category": "history", "source": "explicitUser",
         "expiresInHours": 24, "confidence": 0.9},
        {"text": "lives in oslo"},
        {"text": "Temporary flag", "isTemporary": true, "expiresInHours": -1},
        {"text": "Bad category", "category": "Goals", "kind": "nonsense"},
        {"text": "   "}
    ], "patterns": [
        {"text": "Oat milk fan", "evidenceNoteTexts": ["Drinks oat milk", "drinks oat  milk"]},
        {"text": "Single", "evidenceNoteTexts": ["Drinks oat milk"]},
        {"text": "Nothing", "evidenceNoteTexts": ["unknown a", "unknown b"]},
        {"text": "morning PERSON", "evidenceNoteTexts": ["Drinks oat milk", "Moved to Bergen in 2025"],
         "confidence": 0.1}
    ]})"));
    runTask(service->cleanupIfNeeded());

    // The active notes and all patterns went out, in the memory file's own form.
    QJsonObject snapshot;
    snapshot.insert(QStringLiteral("notes"), QJsonArray{user.toJson(), kept.toJson(), dropped.toJson()});
    snapshot.insert(QStringLiteral("patterns"), QJsonArray{morningPattern().toJson()});
    EXPECT_EQ(promptOf(lastBody()), Prompts::cleanup(QString::fromUtf8(encodeJsonDocument(snapshot))));

    const QList<MemoryNote> notes = memory->allNotes(true);
    ASSERT_EQ(notes.size(), 7);
    // The kept note keeps its identity and history and takes the new filing only.
    MemoryNote refiled = kept;
    refiled.category = MemoryCategory::preferences;
    refiled.kind = MemoryKind::preference;
    EXPECT_EQ(notes[0], refiled);
    const QDateTime now = clock.now();
    EXPECT_EQ(notes[1].text, QStringLiteral("Moved to Bergen in 2025"));
    EXPECT_EQ(notes[1].source, MemorySource::explicitUser);
    EXPECT_EQ(notes[1].category, MemoryCategory::history);
    EXPECT_EQ(notes[1].confidence, 0.9);
    EXPECT_EQ(notes[1].expiresAt, now.addSecs(24 * 3600));
    EXPECT_EQ(notes[1].createdAt, now);
    EXPECT_EQ(notes[1].observationCount, 1);
    // A note matching only an archived one is new, and the archived one leaves.
    EXPECT_EQ(notes[2].text, QStringLiteral("lives in oslo"));
    EXPECT_NE(notes[2].id, archived.id);
    EXPECT_EQ(notes[2].source, MemorySource::librarianSynthesis);
    EXPECT_TRUE(notes[3].isTemporary);
    EXPECT_FALSE(notes[3].expiresAt);
    EXPECT_EQ(notes[4].category, MemoryCategory::misc);
    EXPECT_EQ(notes[4].kind, MemoryKind::fact);
    // Then the user's note unchanged, then what the answer left out, archived.
    EXPECT_EQ(notes[5], user);
    EXPECT_EQ(notes[6].id, dropped.id);
    EXPECT_EQ(notes[6].status, MemoryStatus::archived);

    const QList<PatternNote> patterns = memory->allPatterns();
    ASSERT_EQ(patterns.size(), 2);
    EXPECT_EQ(patterns[0], morningPattern());
    // Both evidence texts name the kept note, which counts as answer and as existing note.
    EXPECT_EQ(patterns[1].text, QStringLiteral("Oat milk fan"));
    EXPECT_EQ(patterns[1].evidenceCount, 6);
    EXPECT_EQ(patterns[1].sourceNoteIDs, (QList<QUuid>{kept.id, kept.id}));
    EXPECT_EQ(patterns[1].firstObservedAt, kept.createdAt);
    EXPECT_EQ(patterns[1].lastObservedAt, kept.lastObservedAt);
    EXPECT_EQ(patterns[1].confidence, 0.6);

    EXPECT_EQ(service->lastCleanupAt(), now);
    EXPECT_EQ(service->lastRunAt(), now);
    EXPECT_EQ(memory->data().lastCleanupAt, now);
    EXPECT_EQ(memory->data().lastCleanupTokenCount, memory->residentTokenEstimate());
    EXPECT_EQ(MemoryStore(dir.path(), clock).allNotes(true), notes) << "saved";
}

TEST_F(LibrarianCleanupTest, NotesAddedDuringTheRequestStayAsTheyAre) {
    const MemoryNote kept = memoryNote(2, QStringLiteral("Drinks oat milk"));
    const MemoryNote dropped = memoryNote(3, QStringLiteral("Dropped note"));
    open({bigUserNote(), kept, dropped});
    QUuid added;
    whileTheModelWorks([&] {
        memory->addNote(QStringLiteral("drinks oat milk"), MemoryCategory::misc, MemoryKind::fact,
                        MemorySource::systemObserved, std::nullopt, false, std::nullopt, clock.now());
        added = memory
                    ->addNote(QStringLiteral("Started a new job"), MemoryCategory::currentContext,
                              MemoryKind::event, MemorySource::systemObserved, std::nullopt, false,
                              std::nullopt, clock.now())
                    ->id;
    });
    answer(json(R"({"notes": [{"text": "Drinks oat milk", "category": "preferences"},
                              {"text": "started a NEW job", "category": "goals"}]})"));
    runTask(service->cleanupIfNeeded());

    EXPECT_EQ(ids(), (QList<QUuid>{kept.id, added, noteID(1), dropped.id}));
    const MemoryNote nowKept = stored(QStringLiteral("Drinks oat milk"));
    EXPECT_EQ(nowKept.observationCount, 2) << "the reinforcement during the request stands";
    EXPECT_EQ(nowKept.category, MemoryCategory::preferences);
    const MemoryNote job = stored(QStringLiteral("Started a new job"));
    EXPECT_EQ(job.status, MemoryStatus::active);
    EXPECT_EQ(job.category, MemoryCategory::currentContext);
    EXPECT_EQ(job.source, MemorySource::systemObserved);
    EXPECT_EQ(stored(QStringLiteral("Dropped note")).status, MemoryStatus::archived);
    EXPECT_EQ(service->lastCleanupAt(), clock.now());
}

TEST_F(LibrarianCleanupTest, ANoteDeletedDuringTheRequestStaysDeleted) {
    const MemoryNote kept = memoryNote(2, QStringLiteral("Drinks oat milk"));
    const MemoryNote other = memoryNote(3, QStringLiteral("Other note"));
    open({bigUserNote(), kept, other});
    whileTheModelWorks([&] { memory->deleteNote(kept.id); });
    answer(json(R"({"notes": [{"text": "Drinks oat milk"}, {"text": "Merged: oat milk every morning"}]})"));
    runTask(service->cleanupIfNeeded());

    EXPECT_EQ(ids(), (QList<QUuid>{noteID(1), other.id}));
    EXPECT_EQ(stored(QStringLiteral("Other note")).status, MemoryStatus::active);
    EXPECT_TRUE(log.contains(
        QStringLiteral("rurez: librarian cleanup set aside: notes were deleted during the request")));
    EXPECT_FALSE(service->lastCleanupAt());
    EXPECT_FALSE(memory->data().lastCleanupAt) << "the gate stays open for the next turn";
    EXPECT_EQ(service->lastRunAt(), clock.now());
    EXPECT_FALSE(service->lastError());
}

TEST_F(LibrarianCleanupTest, FailuresEmptyAnswersAndProse) {
    MemoryNote superseded = memoryNote(5, QStringLiteral("Old wording"));
    superseded.status = MemoryStatus::superseded;
    open({bigUserNote(), memoryNote(2, QStringLiteral("Drinks oat milk")), superseded}, {morningPattern()});
    const MemoryStoreData before = memory->data();

    // A failed request changes nothing and leaves the gate open.
    server.replyStatus(500, "down");
    runTask(service->cleanupIfNeeded());
    EXPECT_EQ(memory->data(), before);
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 500: down"));
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: librarian cleanup failed: API error 500: down")));
    EXPECT_TRUE(memory->shouldRunCleanup(clock.now()));

    // An empty note list is no verdict that everything is obsolete.
    answer(json(R"({"notes": [], "patterns": []})"));
    runTask(service->cleanupIfNeeded());
    EXPECT_EQ(memory->data(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: ignored memory cleanup without notes")));
    EXPECT_FALSE(service->lastCleanupAt());
    EXPECT_FALSE(service->lastError());

    // Prose gives back what was sent: the run is recorded and superseded wording is archived.
    clock.advance(60);
    answer(QStringLiteral("I tidied everything up."));
    runTask(service->cleanupIfNeeded());
    EXPECT_EQ(memory->allNotes(false), before.notes.mid(0, 2));
    EXPECT_EQ(stored(QStringLiteral("Old wording")).status, MemoryStatus::archived);
    EXPECT_EQ(memory->allPatterns(), before.patterns);
    EXPECT_EQ(memory->data().lastCleanupAt, clock.now());
    EXPECT_EQ(service->lastCleanupAt(), clock.now());
    EXPECT_FALSE(memory->shouldRunCleanup(clock.now())) << "the baseline moved";
}

TEST_F(LibrarianCleanupTest, OneCleanupAtATime) {
    open({memoryNote(1, QString(39990, u'a'), MemorySource::explicitUser)}); // always due
    answer(QStringLiteral("{}"));
    QCoro::Task<void> first = service->cleanupIfNeeded();
    runTask(service->cleanupIfNeeded());
    runTask(std::move(first));
    EXPECT_EQ(server.requests().size(), 1);

    answer(QStringLiteral("{}"));
    runTask(service->cleanupIfNeeded());
    EXPECT_EQ(server.requests().size(), 2) << "a finished cleanup lets the next one run";
}

TEST(LibrarianParseCleanupTest, AnUnreadableAnswerGivesBackWhatWasSent) {
    const QList<MemoryNote> notes{memoryNote(1, QStringLiteral("A")), memoryNote(2, QStringLiteral("B"))};
    const QList<PatternNote> patterns{morningPattern()};
    const LibrarianService::CleanupResult sent{notes, patterns};
    for (const char* reply :
         {"no json at all", R"({"patterns": []})", R"({"notes": [{"category": "misc"}]})",
          R"({"notes": [{"text": "A"}], "patterns": [{"confidence": 1}]})", R"({"notes": "A"})"})
        EXPECT_EQ(LibrarianService::parseCleanup(QString::fromUtf8(reply), notes, patterns,
                                                 at("2026-03-10T09:00:00Z"), QTimeZone::utc()),
                  sent)
            << reply;
}
