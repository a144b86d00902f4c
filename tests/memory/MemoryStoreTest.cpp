#include "memory/MemoryStore.h"
#include "core/Text.h"

#include "MemoryFixtures.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("memory.json");

MemoryNote note(int n, const QString& text, MemoryCategory category = MemoryCategory::misc,
                const char* seen = "2025-03-01T10:00:00Z") {
    MemoryNote m;
    m.id = uid(n);
    m.text = text;
    m.category = category;
    m.createdAt = at(seen);
    m.lastObservedAt = at(seen);
    return m;
}

PatternNote pattern(int n, const QString& text, qint64 evidence, double confidence) {
    PatternNote p;
    p.id = uid(n);
    p.text = text;
    p.evidenceCount = evidence;
    p.firstObservedAt = at("2025-03-01T10:00:00Z");
    p.lastObservedAt = at("2025-03-02T10:00:00Z");
    p.confidence = confidence;
    return p;
}

class MemoryStoreTest : public ::testing::Test {
protected:
    // Writes memory.json holding exactly this data.
    void seed(const QList<MemoryNote>& notes, const QList<PatternNote>& patterns = {},
              std::optional<qint64> lastCleanupTokenCount = std::nullopt) {
        MemoryStoreData data;
        data.notes = notes;
        data.patterns = patterns;
        data.lastCleanupTokenCount = lastCleanupTokenCount;
        JSONFileStore(dir.file(kFile)).save(data);
    }
    MemoryStoreData onDisk() const { return MemoryStore(dir.path(), clock).data(); }

    TempDataDir dir;
    LogCapture log;
    FakeClock clock{at("2025-03-07T09:30:00Z"), QTimeZone(QByteArrayLiteral("Europe/Berlin"))};
    const QDateTime now = at("2025-03-07T09:30:00Z");
};

TEST_F(MemoryStoreTest, AddNoteStoresNewNotesFirst) {
    MemoryStore store(dir.path(), clock);
    EXPECT_FALSE(store.addNote(QStringLiteral(" \n\t "), MemoryCategory::goals, MemoryKind::goal,
                               MemorySource::explicitUser, std::nullopt, false, std::nullopt, now));
    EXPECT_FALSE(dir.exists(kFile));

    const auto first =
        store.addNote(QStringLiteral("  Plays guitar\n"), MemoryCategory::history, MemoryKind::fact,
                      MemorySource::explicitUser, 0.9, false, std::nullopt, now);
    const auto second =
        store.addNote(QStringLiteral("Exam on Friday"), MemoryCategory::currentContext, MemoryKind::event,
                      MemorySource::librarianSynthesis, std::nullopt, true, at("2025-03-08T00:00:00Z"), now);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->kind, AddNoteResult::Kind::added);
    const QList<MemoryNote> notes = store.allNotes(true);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].id, second->id);
    EXPECT_EQ(notes[1].text, QStringLiteral("Plays guitar"));
    EXPECT_EQ(notes[1].confidence, 0.9);
    EXPECT_EQ(notes[0].expiresAt, at("2025-03-08T00:00:00Z"));
    EXPECT_TRUE(notes[0].isTemporary);
    EXPECT_EQ(notes[0].observationCount, 1);
    EXPECT_EQ(notes[0].status, MemoryStatus::active);
    EXPECT_EQ(onDisk().notes, notes);
    EXPECT_EQ(onDisk().updatedAt, now);
}

TEST_F(MemoryStoreTest, SayingAFactAgainReinforcesItAndRevivesItOnlyFromTheArchive) {
    MemoryNote archived = note(1, QStringLiteral("Likes tea in the morning"), MemoryCategory::preferences);
    archived.status = MemoryStatus::archived;
    archived.observationCount = 2;
    MemoryNote superseded = note(2, QStringLiteral("Café au lait"), MemoryCategory::preferences);
    superseded.status = MemoryStatus::superseded;
    seed({archived, superseded});
    MemoryStore store(dir.path(), clock);

    struct Case {
        QString text;
        QUuid id;
        qint64 count;
    };
    const Case cases[] = {
        {QStringLiteral("  LIKES tea\n in   the Morning "), uid(1), 3},
        {QStringLiteral("CAFE\u0301 AU LAIT"), uid(2), 2},
    };
    for (const Case& c : cases) {
        const auto result = store.addNote(c.text, MemoryCategory::goals, MemoryKind::goal,
                                          MemorySource::explicitUser, 0.1, true, now, now);
        EXPECT_EQ(result, AddNoteResult::reinforced(c.id)) << c.text.toStdString();
    }
    const QList<MemoryNote> notes = store.allNotes(true);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].observationCount, 3);
    EXPECT_EQ(notes[0].lastObservedAt, now);
    EXPECT_EQ(notes[0].status, MemoryStatus::active);
    // The correction that replaced it still stands alone; the outdated fact only counts.
    EXPECT_EQ(notes[1].status, MemoryStatus::superseded);
    EXPECT_EQ(notes[1].observationCount, 2);
    EXPECT_EQ(notes[1].lastObservedAt, now);
    EXPECT_EQ(store.allNotes(false), QList<MemoryNote>{notes[0]});
    EXPECT_FALSE(store.residentMemory(10000).contains(QStringLiteral("Café au lait")));
    // Nothing else of the note changes.
    EXPECT_EQ(notes[0].text, archived.text);
    EXPECT_EQ(notes[0].category, MemoryCategory::preferences);
    EXPECT_EQ(notes[0].kind, archived.kind);
    EXPECT_FALSE(notes[0].isTemporary);
    EXPECT_EQ(onDisk().notes, notes);
    EXPECT_TRUE(
        store.residentMemory(10000).contains(QStringLiteral("- Likes tea in the morning (noted 3x)")));
}

TEST_F(MemoryStoreTest, CorrectDeleteAndPrune) {
    MemoryNote temporaryDue = note(1, QStringLiteral("Due now"));
    temporaryDue.isTemporary = true;
    temporaryDue.expiresAt = now;
    MemoryNote temporaryOpen = note(2, QStringLiteral("No expiry"));
    temporaryOpen.isTemporary = true;
    MemoryNote lasting = note(3, QStringLiteral("Past expiry, not temporary"));
    lasting.expiresAt = at("2025-01-01T00:00:00Z");
    MemoryNote temporaryLater = note(4, QStringLiteral("Later"));
    temporaryLater.isTemporary = true;
    temporaryLater.expiresAt = now.addSecs(1);
    seed({temporaryDue, temporaryOpen, lasting, temporaryLater}, {pattern(9, QStringLiteral("p"), 2, 0.5)});
    MemoryStore store(dir.path(), clock);

    QFile::remove(dir.file(kFile));
    store.correctNote(uid(3), QStringLiteral("  \n "), now);
    store.correctNote(uid(77), QStringLiteral("text"), now);
    store.deleteNote(uid(77));
    EXPECT_FALSE(dir.exists(kFile));

    store.correctNote(uid(3), QStringLiteral(" Lasting fact \n"), now);
    const MemoryNote corrected = store.allNotes(true)[2];
    EXPECT_EQ(corrected.text, QStringLiteral("Lasting fact"));
    EXPECT_EQ(corrected.kind, MemoryKind::correction);
    EXPECT_EQ(corrected.source, MemorySource::explicitUser);
    EXPECT_EQ(corrected.lastObservedAt, now);
    EXPECT_EQ(corrected.expiresAt, lasting.expiresAt);

    store.pruneExpired(now);
    QList<QUuid> ids;
    for (const MemoryNote& n : store.allNotes(true))
        ids << n.id;
    EXPECT_EQ(ids, (QList<QUuid>{uid(2), uid(3), uid(4)}));

    store.deleteNote(uid(9));
    EXPECT_TRUE(store.allPatterns().isEmpty());
    EXPECT_EQ(onDisk().notes.size(), 3);
    EXPECT_TRUE(onDisk().patterns.isEmpty());
}

TEST_F(MemoryStoreTest, PatternsArePromotedOnlyAcrossDays) {
    MemoryNote a = note(1, QStringLiteral("Skips breakfast"), MemoryCategory::misc, "2025-03-03T08:00:00Z");
    a.observationCount = 2;
    MemoryNote b = note(2, QStringLiteral("Tired by noon"), MemoryCategory::misc, "2025-03-03T20:00:00Z");
    // Same UTC day as `late`, but the Berlin day after it.
    MemoryNote early = note(3, QStringLiteral("Late night"), MemoryCategory::misc, "2025-03-04T22:30:00Z");
    MemoryNote late = note(4, QStringLiteral("Later night"), MemoryCategory::misc, "2025-03-04T23:30:00Z");
    MemoryNote seenAgain = note(5, QStringLiteral("Coffee"), MemoryCategory::misc, "2025-03-01T08:00:00Z");
    seenAgain.lastObservedAt = at("2025-03-05T08:00:00Z");
    seed({a, b, early, late, seenAgain});
    MemoryStore store(dir.path(), clock);

    struct Case {
        const char* label;
        QList<QUuid> ids;
        bool promoted;
    };
    const Case cases[] = {
        {"one note", {uid(1)}, false},
        {"one note seen on two days", {uid(5)}, false},
        {"two notes of one day", {uid(1), uid(2)}, false},
        {"two notes of one day and unknown ids", {uid(1), uid(2), uid(99)}, false},
        {"two notes a local day apart", {uid(3), uid(4)}, true},
        {"a note seen again with another", {uid(5), uid(1)}, true},
    };
    for (const Case& c : cases) {
        QList<MemoryNote> evidence;
        for (const MemoryNote& n : store.allNotes(true)) {
            if (c.ids.contains(n.id))
                evidence << n;
        }
        EXPECT_EQ(MemoryStore::canPromotePattern(evidence, clock.timeZone()), c.promoted) << c.label;
    }
    EXPECT_FALSE(store.synthesizePattern(QStringLiteral("x"), {uid(1), uid(2)}, 0.5, now));
    EXPECT_FALSE(dir.read(kFile).contains("\"x\""));

    const auto created =
        store.synthesizePattern(QStringLiteral("  Mornings go badly "), {uid(1), uid(5), uid(99)}, 0.6, now);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->text, QStringLiteral("Mornings go badly"));
    EXPECT_EQ(created->evidenceCount, 3);
    EXPECT_EQ(created->firstObservedAt, at("2025-03-01T08:00:00Z"));
    EXPECT_EQ(created->lastObservedAt, at("2025-03-05T08:00:00Z"));
    EXPECT_EQ(created->sourceNoteIDs, (QList<QUuid>{uid(1), uid(5), uid(99)}));
    EXPECT_EQ(created->confidence, 0.6);

    clock.advance(3600);
    const auto same =
        store.synthesizePattern(QStringLiteral("MORNINGS go badly"), {uid(5), uid(1)}, 0.9, clock.now());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, created->id);
    EXPECT_EQ(same->evidenceCount, 3);
    EXPECT_EQ(same->lastObservedAt, clock.now());
    EXPECT_EQ(same->confidence, 0.6);

    const auto grown = store.synthesizePattern(QStringLiteral("mornings go badly"), {uid(2), uid(5), uid(2)},
                                               0.9, clock.now());
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->sourceNoteIDs, (QList<QUuid>{uid(1), uid(5), uid(99), uid(2)}));
    EXPECT_EQ(grown->evidenceCount, 4);
    EXPECT_EQ(grown->text, QStringLiteral("Mornings go badly"));
    EXPECT_EQ(store.allPatterns(), QList<PatternNote>{*grown});
    EXPECT_EQ(onDisk().patterns, QList<PatternNote>{*grown});
}

TEST_F(MemoryStoreTest, ReadsOlderFilesAndSetsAsideBrokenOnes) {
    dir.write(kFile, R"({"notes":[{"id":"00000000-0000-4000-8000-000000000001","text":"Old note"}]})");
    MemoryStore converted(dir.path(), clock);
    EXPECT_EQ(converted.data().version, 2);
    ASSERT_EQ(converted.data().notes.size(), 1);
    const MemoryNote old = converted.data().notes.first();
    EXPECT_EQ(old.category, MemoryCategory::misc);
    EXPECT_EQ(old.source, MemorySource::librarianSynthesis);
    EXPECT_EQ(old.createdAt, now);
    EXPECT_EQ(old.lastObservedAt, now);
    EXPECT_EQ(old.status, MemoryStatus::active);
    EXPECT_FALSE(dir.read(kFile).contains("version")) << "nothing is written at start-up";

    dir.write(kFile, R"({"version":1,"notes":[],"patterns":[]})");
    MemoryStore versionOne(dir.path(), clock);
    EXPECT_EQ(versionOne.data().version, 2);
    versionOne.addNote(QStringLiteral("new"), MemoryCategory::misc, MemoryKind::fact,
                       MemorySource::explicitUser, std::nullopt, false, std::nullopt, now);
    EXPECT_TRUE(dir.read(kFile).contains("\"version\": 2"));

    seed({note(1, QStringLiteral("a"))}, {pattern(2, QStringLiteral("p"), 2, 0.5)});
    QByteArray bytes = dir.read(kFile);
    bytes.replace("\"confidence\": 0.5", "\"confidenc\": 0.5");
    dir.write(kFile, bytes);
    MemoryStore broken(dir.path(), clock);
    EXPECT_TRUE(broken.allNotes(true).isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("rurez: corrupt store memory.json moved to memory.json.corrupt-")));

    dir.write(QStringLiteral("blocked"), "x");
    MemoryStore blocked(dir.file(QStringLiteral("blocked/data")), clock);
    blocked.addNote(QStringLiteral("kept"), MemoryCategory::misc, MemoryKind::fact,
                    MemorySource::explicitUser, std::nullopt, false, std::nullopt, now);
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist memory: ")), 1);
    EXPECT_EQ(blocked.allNotes(false).size(), 1);

    MemoryStore memoryOnly(std::nullopt, clock);
    memoryOnly.addNote(QStringLiteral("kept"), MemoryCategory::misc, MemoryKind::fact,
                       MemorySource::explicitUser, std::nullopt, false, std::nullopt, now);
    EXPECT_EQ(memoryOnly.allNotes(false).size(), 1);
    memoryOnly.deleteAll();
    EXPECT_TRUE(memoryOnly.allNotes(true).isEmpty());
    EXPECT_EQ(memoryOnly.data().updatedAt, now);
}

TEST_F(MemoryStoreTest, ResidentMemoryBlock) {
    MemoryNote corrected = note(1, QStringLiteral("Prefers short answers"), MemoryCategory::preferences);
    corrected.kind = MemoryKind::correction;
    corrected.observationCount = 2;
    MemoryNote archived = note(2, QStringLiteral("Archived"), MemoryCategory::preferences);
    archived.status = MemoryStatus::archived;
    MemoryNote superseded = note(3, QStringLiteral("Superseded"), MemoryCategory::goals);
    superseded.status = MemoryStatus::superseded;
    MemoryNote expired = note(4, QStringLiteral("Expired"), MemoryCategory::goals);
    expired.isTemporary = true;
    expired.expiresAt = now;
    MemoryNote open = note(5, QStringLiteral("Temporary without expiry"), MemoryCategory::journeys);
    open.isTemporary = true;
    MemoryNote current = note(6, QStringLiteral("Exams this week"), MemoryCategory::currentContext);
    current.isTemporary = true;
    current.expiresAt = now.addSecs(1);
    MemoryNote once = note(7, QStringLiteral("Plays guitar"), MemoryCategory::preferences);
    seed({corrected, archived, superseded, expired, open, current, once},
         {pattern(8, QStringLiteral("Works late %1"), 3, 0.66), pattern(9, QStringLiteral("Naps"), 12, 1)});
    MemoryStore store(dir.path(), clock);

    EXPECT_EQ(
        store.residentMemory(10000),
        QStringLiteral("Preferences\n"
                       "- Prefers short answers [user correction \u2014 overrides older notes] (noted 2x)\n"
                       "- Plays guitar\n\n"
                       "Current Context\n- Exams this week\n\n"
                       "Journeys\n- Temporary without expiry\n\n"
                       "Patterns\n- Works late %1 (evidence: 3, confidence: 0.7)\n"
                       "- Naps (evidence: 12, confidence: 1.0)"));
    EXPECT_EQ(store.allNotes(true).size(), 7) << "expired notes are hidden before they are pruned";

    MemoryStore empty(std::nullopt, clock);
    EXPECT_EQ(empty.residentMemory(10000), QString());
    EXPECT_EQ(empty.exportText(),
              QStringLiteral(
                  "Wobblefen \u2014 Memory Export\n\nExported: 2025-03-07T09:30:00Z\n\nNo memories yet."));

    seed({}, {pattern(8, QStringLiteral("Naps"), 2, 0.25)});
    MemoryStore patternsOnly(dir.path(), clock);
    EXPECT_EQ(patternsOnly.residentMemory(10000),
              QStringLiteral("Patterns\n- Naps (evidence: 2, confidence: 0.2)"));
    EXPECT_EQ(patternsOnly.exportText(),
              QStringLiteral("Wobblefen \u2014 Memory Export\n\nExported: "
                             "2025-03-07T09:30:00Z\n\nPatterns\n- Naps (evidence: 2, "
                             "confidence: 0.2)"));
}

TEST_F(MemoryStoreTest, BudgetDropsWholeSections) {
    // "Preferences\n- " is 14 characters, "Goals\n- " 8, "Misc\n- " 7; each kept section costs 2 more.
    const auto sectionNote = [](int n, MemoryCategory category, int sectionSize, int header) {
        return note(n, QString(sectionSize - header, u'a'), category);
    };
    struct Case {
        const char* label;
        int preferences, goals, misc; // section sizes, 0 for none
        int maxTokens;
        QStringList kept;
    };
    const Case cases[] = {
        {"a large section is dropped, a later small one stays", 60, 20, 0, 10, {QStringLiteral("Goals")}},
        {"both fit", 16, 20, 0, 10, {QStringLiteral("Preferences"), QStringLiteral("Goals")}},
        {"the separator is charged for the first section too", 39, 0, 0, 10, {}},
        {"exactly at the limit", 38, 0, 0, 10, {QStringLiteral("Preferences")}},
        {"first fits, second does not, third does",
         20,
         19,
         16,
         10,
         {QStringLiteral("Preferences"), QStringLiteral("Misc")}},
        {"no budget", 18, 0, 0, 0, {}},
        {"negative budget", 18, 0, 0, -3, {}},
    };
    for (const Case& c : cases) {
        MemoryStore store(std::nullopt, clock);
        QList<MemoryNote> notes;
        if (c.preferences)
            notes << sectionNote(1, MemoryCategory::preferences, c.preferences, 14);
        if (c.goals)
            notes << sectionNote(2, MemoryCategory::goals, c.goals, 8);
        if (c.misc)
            notes << sectionNote(3, MemoryCategory::misc, c.misc, 7);
        store.applyCleanup(notes, {}, now);
        const QString block = store.residentMemory(c.maxTokens);
        QStringList headings;
        for (const QString& section : block.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
            headings << section.section(u'\n', 0, 0);
        EXPECT_EQ(headings, c.kept) << c.label;
    }

    // Characters are user-perceived characters: "e" with a combining accent counts once.
    MemoryStore store(std::nullopt, clock);
    store.applyCleanup({note(1, QString(29, u'a') + QStringLiteral("e\u0301"), MemoryCategory::goals)}, {},
                       now);
    EXPECT_FALSE(store.residentMemory(10).isEmpty()); // 8 + 30 + 2 = 40
}

TEST_F(MemoryStoreTest, TokenEstimateIsThatOfTheBlock) {
    // Texts whose characters are not code units: accents, emoji, CR LF across a line break.
    const QStringList texts{
        QStringLiteral("Cafe\u0301 au lait"), QStringLiteral("Loves \U0001F408\u200D\u2B1B cats"),
        QStringLiteral("Ends in a carriage return\r"), QStringLiteral("\u0301Starts with a mark")};
    for (int extra = 0; extra < 4; ++extra) {
        QList<MemoryNote> notes;
        for (int n = 0; n < texts.size(); ++n) {
            MemoryNote m = note(n + 1, texts[n], MemoryCategory::goals);
            m.kind = n % 2 ? MemoryKind::correction : MemoryKind::fact;
            notes << m;
        }
        notes << note(8, QString(extra + 1, u'a'), MemoryCategory::history);
        notes << note(9, QStringLiteral("Last\r"), MemoryCategory::misc);
        MemoryStore store(std::nullopt, clock);
        store.applyCleanup(notes, {pattern(10, QStringLiteral("\u00e9\r"), 2, 0.5)}, now);
        const QString block = store.residentMemory(10000);
        EXPECT_EQ(store.residentTokenEstimate(), MemoryStore::estimateTokens(block)) << extra;
        EXPECT_EQ(store.residentTokenEstimate(), (Text::graphemeCount(block) + 3) / 4) << extra;
    }
}

TEST_F(MemoryStoreTest, CleanupThresholds) {
    struct Case {
        int estimate;
        std::optional<qint64> recorded;
        bool due;
    };
    const Case cases[] = {
        {5999, std::nullopt, false}, {6000, std::nullopt, true}, {7999, 6000, false},  {8000, 6000, true},
        {9999, 9000, false},         {10000, 9999, true},        {10000, 20000, true}, {7000, 9000, false},
    };
    for (const Case& c : cases) {
        // One "Misc" section of 4 × estimate characters ("Misc\n- " is 7 of them), or just under the
        // largest block the budget keeps.
        const int size = c.estimate == 10000 ? 39998 : 4 * c.estimate;
        seed({note(1, QString(size - 7, u'a'))}, {}, c.recorded);
        MemoryStore store(dir.path(), clock);
        ASSERT_EQ(store.residentTokenEstimate(), c.estimate);
        EXPECT_EQ(store.isBelowSoftThreshold(), c.estimate < 6000) << c.estimate;
        EXPECT_EQ(store.shouldRunCleanup(now), c.due) << c.estimate << " after " << c.recorded.value_or(-1);
    }

    MemoryStore store(dir.path(), clock);
    store.markCleanupRun(now);
    EXPECT_EQ(onDisk().lastCleanupAt, now);
    EXPECT_EQ(onDisk().lastCleanupTokenCount, 7000);
    store.deleteAll();
    EXPECT_FALSE(onDisk().lastCleanupAt);
    EXPECT_FALSE(onDisk().lastCleanupTokenCount);
    EXPECT_EQ(onDisk().version, 2);
}

TEST_F(MemoryStoreTest, CleanupInstallsTheRewriteAndArchivesTheRest) {
    const char* longAgo = "2025-01-01T10:00:00Z"; // over 30 days before now
    MemoryNote user = note(1, QStringLiteral("User said this"), MemoryCategory::goals, longAgo);
    user.source = MemorySource::explicitUser;
    MemoryNote librarian = note(2, QStringLiteral("Librarian thought this"), MemoryCategory::misc, longAgo);
    MemoryNote superseded = note(3, QStringLiteral("Old version"));
    superseded.status = MemoryStatus::superseded;
    MemoryNote rewritten = note(4, QStringLiteral("Plays GUITAR"));
    MemoryNote archivedOld = note(5, QStringLiteral("Archived long ago"), MemoryCategory::misc, longAgo);
    archivedOld.status = MemoryStatus::archived;
    MemoryNote archivedRecent = note(6, QStringLiteral("Archived at the limit"), MemoryCategory::misc,
                                     "2025-02-05T09:30:00Z"); // exactly 30 days before now
    archivedRecent.status = MemoryStatus::archived;
    seed({user, librarian, superseded, rewritten, archivedOld, archivedRecent},
         {pattern(9, QStringLiteral("Old pattern"), 2, 0.5)});
    MemoryStore store(dir.path(), clock);

    MemoryNote cleaned = note(10, QStringLiteral("plays guitar"), MemoryCategory::history);
    const PatternNote fresh = pattern(11, QStringLiteral("New pattern"), 4, 0.8);
    store.applyCleanup({cleaned}, {fresh}, now);

    const QList<MemoryNote> notes = store.allNotes(true);
    QList<QUuid> ids;
    for (const MemoryNote& n : notes)
        ids << n.id;
    // The rewrite first, then the user's notes unchanged, then everything else archived; the note
    // archived long before the cleanup is purged, the one it has just archived is not.
    EXPECT_EQ(ids, (QList<QUuid>{uid(10), uid(1), uid(2), uid(3), uid(6)}));
    EXPECT_EQ(notes[1], user);
    EXPECT_EQ(notes[2].status, MemoryStatus::archived);
    EXPECT_EQ(notes[3].status, MemoryStatus::archived);
    EXPECT_EQ(store.allPatterns(), QList<PatternNote>{fresh});
    EXPECT_EQ(store.data().lastCleanupAt, now);
    EXPECT_EQ(store.data().lastCleanupTokenCount, store.residentTokenEstimate());
    EXPECT_EQ(onDisk().notes, notes);

    // A later purge takes the note archived by that cleanup once it is old enough.
    EXPECT_EQ(store.purgeArchivedNotes(MemoryStore::kArchivedNoteRetentionDays, now), 1);
    EXPECT_EQ(store.allNotes(true).size(), 4);
}

TEST_F(MemoryStoreTest, AnEmptyCleanupNeverWipesMemory) {
    MemoryNote librarian = note(1, QStringLiteral("Librarian thought this"));
    MemoryNote archived =
        note(2, QStringLiteral("Archived long ago"), MemoryCategory::misc, "2025-01-01T10:00:00Z");
    archived.status = MemoryStatus::archived;
    seed({librarian, archived}, {pattern(9, QStringLiteral("Pattern"), 2, 0.5)});
    MemoryStore store(dir.path(), clock);
    const MemoryStoreData before = store.data();
    QFile::remove(dir.file(kFile));

    store.applyCleanup({}, {}, now);
    EXPECT_EQ(store.data(), before);
    EXPECT_FALSE(dir.exists(kFile));
    EXPECT_TRUE(log.contains(QStringLiteral("rurez: ignored memory cleanup without notes")));

    // With no active note left there is nothing to lose: the cleanup runs.
    store.deleteNote(uid(1));
    store.applyCleanup({}, {}, now);
    EXPECT_TRUE(store.allPatterns().isEmpty());
    EXPECT_EQ(store.data().lastCleanupAt, now);
    EXPECT_TRUE(store.allNotes(true).isEmpty()) << "the note archived before this cleanup is purged";
}

TEST_F(MemoryStoreTest, PurgeArchivedNotesAtTheRetentionLimit) {
    MemoryNote atLimit = note(1, QStringLiteral("a"), MemoryCategory::misc, "2025-02-05T09:30:00Z");
    atLimit.status = MemoryStatus::archived;
    MemoryNote beyond = note(2, QStringLiteral("b"), MemoryCategory::misc, "2025-02-05T09:29:59Z");
    beyond.status = MemoryStatus::archived;
    MemoryNote superseded = note(3, QStringLiteral("c"), MemoryCategory::misc, "2024-01-01T00:00:00Z");
    superseded.status = MemoryStatus::superseded;
    MemoryNote active = note(4, QStringLiteral("d"), MemoryCategory::misc, "2024-01-01T00:00:00Z");
    seed({atLimit, beyond, superseded, active});
    MemoryStore store(dir.path(), clock);

    EXPECT_EQ(store.purgeArchivedNotes(30, now), 1);
    EXPECT_EQ(onDisk().notes, (QList<MemoryNote>{atLimit, superseded, active}));
    QFile::remove(dir.file(kFile));
    EXPECT_EQ(store.purgeArchivedNotes(30, now), 0);
    EXPECT_FALSE(dir.exists(kFile));
}

} // namespace

TEST_F(MemoryStoreTest, TokenEstimateFollowsChangesAndExpiries) {
    // The estimate is kept between changes; a change, an expiry or a clock set back is seen at once.
    MemoryStore store(dir.path(), clock);
    const auto add = [&](const QString& text, bool temporary) {
        return store.addNote(text, MemoryCategory::goals, MemoryKind::goal, MemorySource::explicitUser, 0.9,
                             temporary, temporary ? std::optional(clock.now().addSecs(3600)) : std::nullopt,
                             clock.now());
    };
    const int empty = store.residentTokenEstimate();
    const QUuid kept = add(QStringLiteral("Learn the cello"), false)->id;
    const int one = store.residentTokenEstimate();
    EXPECT_GT(one, empty);
    add(QString(400, u'x'), true);
    const int withTemporary = store.residentTokenEstimate();
    EXPECT_GT(withTemporary, one + 90);

    clock.advance(3599);
    EXPECT_EQ(store.residentTokenEstimate(), withTemporary);
    clock.advance(1);
    EXPECT_EQ(store.residentTokenEstimate(), one);
    clock.advance(-1);
    EXPECT_EQ(store.residentTokenEstimate(), withTemporary);

    clock.advance(1);
    store.correctNote(kept, QStringLiteral("Learn the cello and the viola"), clock.now());
    EXPECT_EQ(store.residentTokenEstimate(), MemoryStore::estimateTokens(store.residentMemory(10000)));
    EXPECT_GT(store.residentTokenEstimate(), one);
    store.deleteAll();
    EXPECT_EQ(store.residentTokenEstimate(), empty);
}
