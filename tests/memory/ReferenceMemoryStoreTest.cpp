#include "memory/ReferenceMemoryStore.h"

#include "ReferenceTestPrinters.h"
#include "support/FakeClock.h"
#include "support/FileWriteCounter.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QString kFile = QStringLiteral("reference.json");

ReferenceItem makeItem(const QString& path, const QString& title, const char* updated,
                       const QString& summary = QStringLiteral("summary"), JSONValue::Object details = {}) {
    return {
        QUuid::createUuid(),        path,       title, summary, std::move(details), QStringLiteral("test"),
        at("2025-03-01T08:00:00Z"), at(updated)};
}

QStringList titles(const QList<ReferenceSearchResult>& results) {
    QStringList out;
    for (const auto& r : results)
        out << r.item.title;
    return out;
}

class ReferenceMemoryStoreTest : public ::testing::Test {
protected:
    // Stamps the names of set-aside files.
    const test::FakeClock setAsideClock{at("2025-03-07T09:30:00Z")};

    // Writes a reference file from the given sections and items, version 1 unless given.
    void writeFile(const QList<ReferenceSectionMeta>& sections, const QList<ReferenceItem>& items = {},
                   int version = 1) {
        dir.write(kFile, encodeJsonDocument(ReferenceMemoryData{version, items, sections}.toJson()));
    }
    static void waitForWrites(const ReferenceMemoryStore& store) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store.isWriting(); }, 10000));
    }
    // Runs `change` against a store whose file was removed first; tells whether it wrote one.
    template <typename F> bool writes(ReferenceMemoryStore& store, F change) {
        QFile::remove(dir.file(kFile));
        change(store);
        return dir.exists(kFile);
    }

    test::TempDataDir dir;
    test::LogCapture log;
};

TEST_F(ReferenceMemoryStoreTest, FreshStoreHoldsTheFixedSectionsAndWritesNothing) {
    const ReferenceMemoryStore memoryOnly(std::nullopt);
    const ReferenceMemoryStore overEmptyFolder(dir.path());
    for (const ReferenceMemoryStore* store : {&memoryOnly, &overEmptyFolder}) {
        EXPECT_EQ(store->data().version, 1);
        EXPECT_TRUE(store->data().items.isEmpty());
        EXPECT_EQ(store->data().sections, ReferenceMemoryStore::fixedSections());
        const MemoryTableOfContents toc = store->tableOfContents();
        ASSERT_EQ(toc.entries.size(), 25);
        for (const TOCEntry& entry : toc.entries) {
            EXPECT_EQ(entry.itemCount, 0);
            EXPECT_FALSE(entry.lastUpdatedAt);
        }
        EXPECT_EQ(toc.entries.first().path, QStringLiteral("academics.academicPolicies"));
        EXPECT_EQ(toc.entries.at(3).path, QStringLiteral("academics.deadlines"));
        EXPECT_EQ(toc.entries.at(6).path, QStringLiteral("academics.professorRatings"));
        EXPECT_EQ(toc.entries.at(7).path, QStringLiteral("academics.professors"));
        EXPECT_EQ(toc.entries.last().path, QStringLiteral("rules"));
        EXPECT_EQ(toc.compactText(false, false), QStringLiteral("(reference memory is empty)"));
    }
    const auto& fixed = ReferenceMemoryStore::fixedSections();
    ASSERT_EQ(fixed.size(), 25);
    EXPECT_EQ(fixed.at(10),
              (ReferenceSectionMeta{QStringLiteral("projects.brindlewick"), QStringLiteral("Wobblefen app"),
                                    QStringLiteral("This app's project notes and decisions."), false, true}));
    EXPECT_EQ(fixed.at(15).path, QStringLiteral("people"));
    EXPECT_EQ(fixed.at(22).summary,
              QStringLiteral("Upcoming calendar events, synced from the desktop's calendar."));
    EXPECT_EQ(fixed.at(23).summary,
              QStringLiteral("Incomplete reminders, synced from the desktop's reminders."));
    EXPECT_EQ(fixed.last().path, QStringLiteral("misc"));
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(ReferenceMemoryStoreTest, StoredSectionsStayAndMissingFixedOnesAreAppended) {
    QList<ReferenceSectionMeta> stored = ReferenceMemoryStore::fixedSections();
    stored.removeIf([](const ReferenceSectionMeta& s) { return s.path == QStringLiteral("people"); });
    stored[0].title = QStringLiteral("My courses");
    const ReferenceSectionMeta custom{QStringLiteral("hobbies"), QStringLiteral("Hobbies"), QString(), true,
                                      true};
    stored.insert(2, custom);
    writeFile(stored, {}, 3);
    const QByteArray before = dir.read(kFile);

    ReferenceMemoryStore store(dir.path(), setAsideClock);
    EXPECT_EQ(store.data().version, 3);
    ASSERT_EQ(store.data().sections.size(), 26);
    EXPECT_EQ(store.data().sections.mid(0, 25), stored);
    EXPECT_EQ(store.data().sections.last().path, QStringLiteral("people"));
    EXPECT_EQ(dir.read(kFile), before) << "the file learns of added sections at the first change";

    // A stored fixed path with other values is neither reset nor duplicated.
    QList<ReferenceSectionMeta> odd = ReferenceMemoryStore::fixedSections();
    odd[15] = {QStringLiteral("people"), QStringLiteral("Folks"), QStringLiteral("x"), false, false};
    writeFile(odd);
    const ReferenceMemoryStore oddStore(dir.path());
    EXPECT_EQ(oddStore.data().sections, odd);
    EXPECT_FALSE(oddStore.readSection(QStringLiteral("people")));

    // The version stays as read when written back.
    store.confirmSection(QStringLiteral("misc"));
    const QJsonObject written = QJsonDocument::fromJson(dir.read(kFile)).object();
    EXPECT_EQ(written.value(QStringLiteral("version")).toInt(), 3);

    // Whatever whole number the file holds, the memory in it still loads.
    QJsonObject large = written;
    large.insert(QStringLiteral("version"), 5000000000.0);
    dir.write(kFile, QJsonDocument(large).toJson());
    const ReferenceMemoryStore largeStore(dir.path());
    EXPECT_EQ(largeStore.data().version, 5000000000);
    EXPECT_EQ(largeStore.data().sections.size(), 26);
}

TEST_F(ReferenceMemoryStoreTest, AStoredCalendarSectionWithTheOldSummaryTakesTheNewOne) {
    QList<ReferenceSectionMeta> stored = ReferenceMemoryStore::fixedSections();
    stored[22].summary = QStringLiteral("Upcoming calendar events, synced from macOS Calendar.");
    stored[22].title = QStringLiteral("My calendar");
    stored[23].summary = QStringLiteral("Incomplete reminders, synced from macOS Reminders.");
    stored[23].confirmed = false;
    // Only the two retired texts of those two sections are replaced.
    stored[0].summary = QStringLiteral("synced from macOS Calendar.");
    const ReferenceItem event =
        makeItem(QStringLiteral("calendar.events"), QStringLiteral("Dentist"), "2025-03-03T10:00:00Z");
    writeFile(stored, {event}, 2);
    const QByteArray before = dir.read(kFile);

    ReferenceMemoryStore store(dir.path(), setAsideClock);
    QList<ReferenceSectionMeta> expected = stored;
    expected[22].summary = ReferenceMemoryStore::fixedSections().at(22).summary;
    expected[23].summary = ReferenceMemoryStore::fixedSections().at(23).summary;
    EXPECT_EQ(store.data(), (ReferenceMemoryData{2, {event}, expected}));
    EXPECT_TRUE(store.tableOfContents()
                    .compactText(false, false)
                    .contains(QStringLiteral("synced from the desktop's calendar.")));
    EXPECT_EQ(dir.read(kFile), before) << "the file learns of it at the first change";
}

TEST_F(ReferenceMemoryStoreTest, UndecodableFileIsSetAsideAndTheStoreStartsFresh) {
    const QByteArray cases[] = {
        R"({"items": [], "sections": []})",
        R"({"version": 1, "items": 3, "sections": []})",
        R"({"version": 1, "items": [{"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "path": "misc", "title": "t",
            "summary": "s", "source": "x", "createdAt": "2025-03-01T08:00:00Z", "updatedAt": "2025-03-01T08:00:00Z"}],
            "sections": []})",
        R"({"version": 1, "items": [], "sections": [{"path": "misc", "title": "t", "summary": "s", "confirmed": true}]})",
    };
    for (const QByteArray& bytes : cases) {
        test::TempDataDir folder;
        folder.write(kFile, bytes);
        ReferenceMemoryStore store(folder.path(), setAsideClock);
        EXPECT_EQ(store.data(), (ReferenceMemoryData{1, {}, ReferenceMemoryStore::fixedSections()}))
            << bytes.data();
        EXPECT_EQ(folder.entries(),
                  QStringList{QStringLiteral("reference.json.corrupt-2025-03-07T09-30-00Z")});
        store.proposeSection(QStringLiteral("x"), QStringLiteral("X"), QString());
        EXPECT_TRUE(folder.exists(kFile));
    }
}

TEST_F(ReferenceMemoryStoreTest, WritesTheWholeDataWithSortedKeys) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    const ReferenceItem essay =
        makeItem(QStringLiteral("academics.deadlines"), QStringLiteral("Essay"), "2025-03-03T10:00:00Z",
                 QStringLiteral("Due Friday"), {{QStringLiteral("course"), QStringLiteral("English")}});
    ASSERT_TRUE(store.upsertItem(essay));
    const QByteArray bytes = dir.read(kFile);
    EXPECT_LT(bytes.indexOf("\"items\""), bytes.indexOf("\"sections\""));
    EXPECT_LT(bytes.indexOf("\"sections\""), bytes.indexOf("\"version\": 1"));
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).data(), store.data());
}

TEST_F(ReferenceMemoryStoreTest, ItemsGoOnlyUnderConfirmedSections) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    const ReferenceItem deadline =
        makeItem(QStringLiteral("academics.deadlines"), QStringLiteral("Essay"), "2025-03-03T10:00:00Z");
    EXPECT_EQ(store.upsertItem(deadline), deadline);

    const ReferenceItem nowhere =
        makeItem(QStringLiteral("academics.dead"), QStringLiteral("X"), "2025-03-03T10:00:00Z");
    EXPECT_FALSE(writes(store, [&](auto& s) { EXPECT_FALSE(s.upsertItem(nowhere)); }));

    ASSERT_TRUE(
        store.proposeSection(QStringLiteral("hobbies.climbing"), QStringLiteral("Climbing"), QString()));
    const ReferenceItem crag =
        makeItem(QStringLiteral("hobbies.climbing"), QStringLiteral("Crag"), "2025-03-03T10:00:00Z");
    EXPECT_FALSE(writes(store, [&](auto& s) { EXPECT_FALSE(s.upsertItem(crag)); }));
    EXPECT_EQ(store.allItems(), QList<ReferenceItem>{deadline});

    store.confirmSection(QStringLiteral("hobbies.climbing"));
    EXPECT_EQ(store.upsertItem(crag), crag);
    EXPECT_EQ(store.allItems(), (QList<ReferenceItem>{deadline, crag}));
}

TEST_F(ReferenceMemoryStoreTest, UpsertReplacesBySameNormalisedTitleInPlace) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    const QString deadlines = QStringLiteral("academics.deadlines");
    const ReferenceItem first = makeItem(deadlines, QStringLiteral("problem set 3"), "2025-03-03T10:00:00Z",
                                         QStringLiteral("old"), {{QStringLiteral("gone"), true}});
    const ReferenceItem other = makeItem(deadlines, QStringLiteral("Essay"), "2025-03-03T10:00:00Z");
    store.upsertItem(first);
    store.upsertItem(other);

    ReferenceItem again = makeItem(deadlines, QStringLiteral(" Problem \n Set\t3 "), "2025-03-02T10:00:00Z",
                                   QStringLiteral("new"), {{QStringLiteral("points"), 10}});
    again.createdAt = at("2025-03-05T00:00:00Z");
    again.source = QStringLiteral("canvas");
    const auto stored = store.upsertItem(again);
    ASSERT_TRUE(stored);
    ReferenceItem expected = again;
    expected.id = first.id;
    expected.createdAt = first.createdAt;
    EXPECT_EQ(*stored, expected) << "older update time taken as given";
    EXPECT_EQ(store.allItems(), (QList<ReferenceItem>{expected, other}));
    EXPECT_EQ(store.tableOfContents().entries.at(3).itemCount, 2);
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).allItems(), store.allItems());

    const ReferenceItem elsewhere =
        makeItem(QStringLiteral("academics.exams"), QStringLiteral("Problem set 3"), "2025-03-03T10:00:00Z");
    EXPECT_EQ(store.upsertItem(elsewhere), elsewhere);
    EXPECT_EQ(store.allItems().size(), 3);
}

TEST_F(ReferenceMemoryStoreTest, BatchUpsertFollowsTheSingleRuleItemByItemWithOneWrite) {
    const QString events = QStringLiteral("calendar.events");
    // The file holds two items of one key (an older file may); the first is the one replaced.
    const ReferenceItem kept = makeItem(events, QStringLiteral("Standup"), "2025-03-01T10:00:00Z");
    const ReferenceItem twin = makeItem(events, QStringLiteral("standup"), "2025-03-01T11:00:00Z");
    const ReferenceItem other =
        makeItem(QStringLiteral("people"), QStringLiteral("Standup"), "2025-03-01T10:00:00Z");
    writeFile(ReferenceMemoryStore::fixedSections(), {kept, twin, other});

    const QList<ReferenceItem> batch{
        makeItem(events, QStringLiteral(" STANDUP "), "2025-03-08T10:00:00Z", QStringLiteral("new")),
        makeItem(events, QStringLiteral("Review"), "2025-03-08T10:00:00Z"),
        makeItem(QStringLiteral("nowhere"), QStringLiteral("Lost"), "2025-03-08T10:00:00Z"),
        // A later item of the batch replaces one the batch itself appended.
        makeItem(events, QStringLiteral("review"), "2025-03-08T12:00:00Z", QStringLiteral("later")),
        makeItem(QStringLiteral("calendar.reminders"), QStringLiteral("Review"), "2025-03-08T10:00:00Z"),
    };

    ReferenceMemoryStore single(dir.path());
    QList<std::optional<ReferenceItem>> expected;
    for (const ReferenceItem& item : batch)
        expected << single.upsertItem(item);

    writeFile(ReferenceMemoryStore::fixedSections(), {kept, twin, other});
    ReferenceMemoryStore batched(dir.path());
    QList<std::optional<ReferenceItem>> stored;
    EXPECT_TRUE(writes(batched, [&](auto& s) {
        stored = s.upsertItems(batch);
        EXPECT_EQ(s.data(), single.data()) << "memory holds the change at once";
        waitForWrites(s);
    }));
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(batched.data(), single.data());
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).data(), single.data());

    ASSERT_EQ(stored.size(), 5);
    EXPECT_EQ(stored[0]->id, kept.id);
    EXPECT_EQ(stored[0]->createdAt, kept.createdAt);
    EXPECT_FALSE(stored[2]);
    EXPECT_EQ(stored[3]->id, batch[1].id);
    EXPECT_EQ(batched.allItems().size(), 5) << "twin, other, one review per path";
    EXPECT_EQ(batched.allItems().at(1), twin);

    // Nothing stored, nothing written.
    EXPECT_FALSE(writes(batched, [&](auto& s) {
        EXPECT_EQ(s.upsertItems({batch[2]}), QList<std::optional<ReferenceItem>>{std::nullopt});
        EXPECT_TRUE(s.upsertItems({}).isEmpty());
        EXPECT_FALSE(s.isWriting());
    }));
}

// A batch with a retire rule drops the stored items the rule picks, except those the batch itself
// replaces (which keep their id), in the batch's one write.
TEST_F(ReferenceMemoryStoreTest, ABatchRetiresWhatItsRulePicksAndItDoesNotReplace) {
    const QString events = QStringLiteral("calendar.events");
    const ReferenceItem standup = makeItem(events, QStringLiteral("Standup"), "2025-03-01T10:00:00Z");
    const ReferenceItem gym = makeItem(events, QStringLiteral("Gym"), "2025-03-01T10:00:00Z");
    ReferenceItem flight = makeItem(events, QStringLiteral("Flight"), "2025-03-01T10:00:00Z");
    flight.source = QStringLiteral("user");
    const ReferenceItem person =
        makeItem(QStringLiteral("people"), QStringLiteral("Gym"), "2025-03-01T10:00:00Z");
    writeFile(ReferenceMemoryStore::fixedSections(), {standup, gym, flight, person});
    const ReferenceMemoryStore::RetireRule synced = [&](const ReferenceItem& item) {
        return item.path == events && item.source == QStringLiteral("test");
    };

    ReferenceMemoryStore store(dir.path());
    const ReferenceItem review = makeItem(events, QStringLiteral("Review"), "2025-03-08T10:00:00Z");
    {
        test::FileWriteCounter fileWrites(dir.path(), kFile);
        const auto stored = store.upsertItems(
            {makeItem(events, QStringLiteral(" STANDUP "), "2025-03-08T10:00:00Z"), review}, synced);
        waitForWrites(store);
        EXPECT_EQ(fileWrites.count(), 1);
        ASSERT_EQ(stored.size(), 2);
        EXPECT_EQ(stored[0]->id, standup.id) << "replaced, not retired";
    }
    QStringList left;
    for (const ReferenceItem& item : ReferenceMemoryStore(dir.path()).allItems())
        left << item.path + u'/' + item.title;
    EXPECT_EQ(left, (QStringList{QStringLiteral("calendar.events/ STANDUP "),
                                 QStringLiteral("calendar.events/Flight"), QStringLiteral("people/Gym"),
                                 QStringLiteral("calendar.events/Review")}));

    // Retiring alone is a change written once; a rule that picks nothing in an empty batch is none.
    EXPECT_TRUE(writes(store, [&](auto& s) {
        EXPECT_TRUE(s.upsertItems({}, synced).isEmpty());
        waitForWrites(s);
    }));
    EXPECT_EQ(store.items(events).size(), 1);
    EXPECT_FALSE(writes(store, [&](auto& s) {
        s.upsertItems({}, synced);
        EXPECT_FALSE(s.isWriting());
    }));
}

TEST_F(ReferenceMemoryStoreTest, ChangesDuringABatchWriteReachTheFileAfterIt) {
    const QString events = QStringLiteral("calendar.events");
    QList<ReferenceItem> batch;
    for (int i = 0; i < 2000; ++i)
        batch << makeItem(events, QStringLiteral("Event %1").arg(i), "2025-03-08T10:00:00Z");
    const ReferenceItem person =
        makeItem(QStringLiteral("people"), QStringLiteral("Ana"), "2025-03-08T10:00:00Z");

    {
        ReferenceMemoryStore store(dir.path());
        store.upsertItems(batch);
        ASSERT_TRUE(store.isWriting());
        // Changes meanwhile wait for the batch's write and follow it in one more.
        store.upsertItem(person);
        store.deleteItem(batch.first().id);
        store.upsertItems(
            {makeItem(events, QStringLiteral("Event 1"), "2025-03-09T10:00:00Z", QStringLiteral("moved"))});
        waitForWrites(store);
        EXPECT_EQ(ReferenceMemoryStore(dir.path()).data(), store.data());
        EXPECT_EQ(store.allItems().size(), 2000);
        EXPECT_TRUE(log.lines().isEmpty());

        // A store that goes while it writes finishes the file first.
        store.upsertItems({makeItem(events, QStringLiteral("Last"), "2025-03-10T10:00:00Z")});
        ASSERT_TRUE(store.isWriting());
        store.deleteItem(person.id);
    }
    const ReferenceMemoryStore reread(dir.path());
    EXPECT_EQ(reread.allItems().size(), 2000);
    EXPECT_TRUE(reread.items(QStringLiteral("people")).isEmpty());
    EXPECT_EQ(reread.items(events).first().title, QStringLiteral("Last"));
}

TEST_F(ReferenceMemoryStoreTest, AStoreThatGoesAsItsWriteEndsIsLeftAlone) {
    // The pool thread tells of a write's end a moment after a waiter wakes; the store must be
    // able to go in that moment without the report reaching it.
    QList<ReferenceItem> batch;
    for (int i = 0; i < 200; ++i)
        batch << makeItem(QStringLiteral("people"), QStringLiteral("Person %1").arg(i),
                          "2025-03-08T10:00:00Z");
    for (int round = 0; round < 300; ++round) {
        for (ReferenceItem& item : batch)
            item.summary = QStringLiteral("round %1").arg(round);
        ReferenceMemoryStore store(dir.path());
        store.upsertItems(batch);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).allItems().size(), batch.size());
}

TEST_F(ReferenceMemoryStoreTest, ProposingConfirmingAndRejectingSections) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    const auto proposed =
        store.proposeSection(QStringLiteral("hobbies"), QStringLiteral(" Hobbies "), QString());
    ASSERT_TRUE(proposed);
    EXPECT_EQ(*proposed, (ReferenceSectionMeta{QStringLiteral("hobbies"), QStringLiteral(" Hobbies "),
                                               QString(), true, false}));
    EXPECT_EQ(store.proposedSections(), QList<ReferenceSectionMeta>{*proposed});
    EXPECT_FALSE(store.readSection(QStringLiteral("hobbies")));
    EXPECT_EQ(store.tableOfContents().entries.size(), 25);
    EXPECT_TRUE(dir.exists(kFile));

    for (const QString& taken : {QStringLiteral("people"), QStringLiteral("hobbies")})
        EXPECT_FALSE(
            writes(store, [&](auto& s) { EXPECT_FALSE(s.proposeSection(taken, QStringLiteral("T"), {})); }));

    EXPECT_FALSE(writes(store, [](auto& s) { s.confirmSection(QStringLiteral("nothing")); }));
    EXPECT_TRUE(writes(store, [](auto& s) { s.confirmSection(QStringLiteral("hobbies")); }));
    EXPECT_TRUE(writes(store, [](auto& s) { s.confirmSection(QStringLiteral("people")); }))
        << "rewrites unchanged";
    EXPECT_TRUE(store.proposedSections().isEmpty());
    EXPECT_EQ(store.tableOfContents().entries.size(), 26);
    EXPECT_FALSE(
        writes(store, [](auto& s) { EXPECT_FALSE(s.proposeSection(QStringLiteral("hobbies"), {}, {})); }));

    const ReferenceItem own =
        makeItem(QStringLiteral("hobbies"), QStringLiteral("Chess"), "2025-03-03T10:00:00Z");
    store.upsertItem(own);
    store.proposeSection(QStringLiteral("hobbies.music"), QStringLiteral("Music"), QString());
    store.confirmSection(QStringLiteral("hobbies.music"));
    const ReferenceItem deeper =
        makeItem(QStringLiteral("hobbies.music"), QStringLiteral("Piano"), "2025-03-03T10:00:00Z");
    store.upsertItem(deeper);

    EXPECT_FALSE(writes(store, [](auto& s) { s.rejectSection(QStringLiteral("people")); }));
    EXPECT_TRUE(store.readSection(QStringLiteral("people")));
    EXPECT_TRUE(writes(store, [](auto& s) { s.rejectSection(QStringLiteral("hobbies")); }));
    EXPECT_FALSE(store.readSection(QStringLiteral("hobbies")));
    EXPECT_EQ(store.allItems(), QList<ReferenceItem>{deeper});
    EXPECT_TRUE(store.proposeSection(QStringLiteral("hobbies"), QStringLiteral("Again"), QString()));
}

TEST_F(ReferenceMemoryStoreTest, TableOfContentsAndSectionsCountExactPathsOnly) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    store.proposeSection(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("top"));
    store.confirmSection(QStringLiteral("a"));
    store.proposeSection(QStringLiteral("a.b"), QStringLiteral("AB"), QString());
    store.confirmSection(QStringLiteral("a.b"));
    const ReferenceItem older =
        makeItem(QStringLiteral("a"), QStringLiteral("Older"), "2025-03-01T10:00:00Z");
    const ReferenceItem newer =
        makeItem(QStringLiteral("a"), QStringLiteral("Newer"), "2025-03-04T17:05:09Z");
    const ReferenceItem deep =
        makeItem(QStringLiteral("a.b"), QStringLiteral("Deep"), "2025-03-09T10:00:00Z");
    for (const auto& i : {older, newer, deep})
        store.upsertItem(i);

    const MemoryTableOfContents toc = store.tableOfContents();
    EXPECT_EQ(toc.entries.at(0), (TOCEntry{QStringLiteral("a"), QStringLiteral("A"), 2, QStringLiteral("top"),
                                           at("2025-03-04T17:05:09Z")}));
    EXPECT_EQ(toc.entries.at(1).path, QStringLiteral("a.b"));
    EXPECT_EQ(toc.entries.at(1).itemCount, 1);

    const auto section = store.readSection(QStringLiteral("a"));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->meta.title, QStringLiteral("A"));
    EXPECT_EQ(section->items, (QList<ReferenceItem>{newer, older}));
    EXPECT_EQ(store.items(QStringLiteral("a")), (QList<ReferenceItem>{newer, older}));
}

TEST_F(ReferenceMemoryStoreTest, TheTableOfContentsFollowsEveryChange) {
    ReferenceMemoryStore store(std::nullopt);
    const QString deadlines = QStringLiteral("academics.deadlines");
    const auto count = [&] {
        for (const TOCEntry& entry : store.tableOfContents().entries) {
            if (entry.path == deadlines)
                return entry.itemCount;
        }
        return -1;
    };
    const ReferenceItem essay = makeItem(deadlines, QStringLiteral("Essay"), "2025-03-01T10:00:00Z");
    const ReferenceItem quiz = makeItem(deadlines, QStringLiteral("Quiz"), "2025-03-02T10:00:00Z");
    const ReferenceItem lab = makeItem(deadlines, QStringLiteral("Lab"), "2025-03-03T10:00:00Z");

    EXPECT_EQ(count(), 0);
    store.upsertItem(essay);
    EXPECT_EQ(count(), 1);
    store.upsertItems({quiz, lab});
    EXPECT_EQ(count(), 3);
    store.deleteItem(quiz.id);
    EXPECT_EQ(count(), 2);
    store.deleteItems(deadlines);
    EXPECT_EQ(count(), 0);
    store.proposeSection(QStringLiteral("hobbies"), QStringLiteral("Hobbies"), QString());
    EXPECT_EQ(store.tableOfContents().entries.size(), 25);
    store.confirmSection(QStringLiteral("hobbies"));
    EXPECT_EQ(store.tableOfContents().entries.size(), 26);
    store.rejectSection(QStringLiteral("hobbies"));
    EXPECT_EQ(store.tableOfContents().entries.size(), 25);
    store.upsertItem(essay);
    EXPECT_EQ(count(), 1);
    store.deleteAll();
    EXPECT_EQ(count(), 0);
}

TEST_F(ReferenceMemoryStoreTest, DeletingItems) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    const ReferenceItem course =
        makeItem(QStringLiteral("academics.courses"), QStringLiteral("Math"), "2025-03-01T10:00:00Z");
    const ReferenceItem deadline =
        makeItem(QStringLiteral("academics.deadlines"), QStringLiteral("Essay"), "2025-03-01T10:00:00Z");
    const ReferenceItem person =
        makeItem(QStringLiteral("people"), QStringLiteral("Ana"), "2025-03-01T10:00:00Z");
    for (const auto& i : {course, deadline, person})
        store.upsertItem(i);

    EXPECT_FALSE(writes(store, [](auto& s) { s.deleteItem(QUuid::createUuid()); }));
    EXPECT_FALSE(
        writes(store, [](auto& s) { EXPECT_EQ(s.deleteItems(QStringLiteral("academics.dead")), 0); }));
    EXPECT_FALSE(writes(store, [](auto& s) { EXPECT_EQ(s.deleteItems(QStringLiteral("academic")), 0); }));
    EXPECT_FALSE(
        writes(store, [](auto& s) { EXPECT_EQ(s.deleteItems(QSet<QUuid>{QUuid::createUuid()}), 0); }));
    // By exact ids: only those go, in one write.
    EXPECT_TRUE(writes(store, [&](auto& s) {
        EXPECT_EQ(s.deleteItems(QSet<QUuid>{course.id, QUuid::createUuid()}), 1);
    }));
    EXPECT_EQ(store.allItems(), (QList<ReferenceItem>{deadline, person}));
    EXPECT_TRUE(writes(store, [](auto& s) { EXPECT_EQ(s.deleteItems(QStringLiteral("academics")), 1); }));
    EXPECT_EQ(store.allItems(), QList<ReferenceItem>{person});
    EXPECT_EQ(store.data().sections, ReferenceMemoryStore::fixedSections());
    EXPECT_TRUE(writes(store, [&](auto& s) { s.deleteItem(person.id); }));
    EXPECT_TRUE(store.allItems().isEmpty());
}

TEST_F(ReferenceMemoryStoreTest, DeleteAllRestoresTheFixedSections) {
    QList<ReferenceSectionMeta> sections = ReferenceMemoryStore::fixedSections();
    sections[0].title = QStringLiteral("Renamed");
    sections << ReferenceSectionMeta{QStringLiteral("hobbies"), QStringLiteral("Hobbies"), QString(), true,
                                     true};
    writeFile(sections,
              {makeItem(QStringLiteral("hobbies"), QStringLiteral("Chess"), "2025-03-01T10:00:00Z")}, 4);
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    EXPECT_TRUE(writes(store, [](auto& s) { s.deleteAll(); }));
    const ReferenceMemoryData fresh{1, {}, ReferenceMemoryStore::fixedSections()};
    EXPECT_EQ(store.data(), fresh);
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).data(), fresh);
}

TEST_F(ReferenceMemoryStoreTest, SearchMatchesEveryWordNewestFirst) {
    const QString deadlines = QStringLiteral("academics.deadlines");
    const ReferenceItem exam = makeItem(QStringLiteral("academics.exams"), QStringLiteral("Exam 2"),
                                        "2025-03-02T10:00:00Z", QStringLiteral("Covers chapters 3-5"));
    const ReferenceItem essay = makeItem(deadlines, QStringLiteral("Essay"), "2025-03-04T10:00:00Z",
                                         QStringLiteral("Final examination essay"),
                                         {{QStringLiteral("dueAt"), QStringLiteral("2025-03-07")}});
    const ReferenceItem quiz = makeItem(deadlines, QStringLiteral("Quiz"), "2025-03-04T10:00:00Z",
                                        QStringLiteral("exam warm-up"), {{QStringLiteral("dueAt"), true}});
    const ReferenceItem orphan =
        makeItem(QStringLiteral("old.stuff"), QStringLiteral("Exam notes"), "2025-03-01T10:00:00Z");
    writeFile(ReferenceMemoryStore::fixedSections(), {exam, essay, quiz, orphan});
    const ReferenceMemoryStore store(dir.path(), setAsideClock);

    for (const QString& blank : {QString(), QStringLiteral("  \n\t")})
        EXPECT_TRUE(store.search(blank, std::nullopt, 20).isEmpty());

    const auto all = store.search(QStringLiteral("EXAM"), std::nullopt, 20);
    EXPECT_EQ(titles(all), (QStringList{QStringLiteral("Essay"), QStringLiteral("Quiz"),
                                        QStringLiteral("Exam 2"), QStringLiteral("Exam notes")}));
    EXPECT_EQ(all.at(2).sectionTitle, QStringLiteral("Exams"));
    EXPECT_EQ(all.at(3).sectionTitle, QStringLiteral("old.stuff"));
    EXPECT_EQ(all.at(0).item, essay);

    EXPECT_EQ(titles(store.search(QStringLiteral("essay final"), std::nullopt, 20)),
              QStringList{QStringLiteral("Essay")});
    EXPECT_EQ(titles(store.search(QStringLiteral("dueat"), std::nullopt, 20)),
              (QStringList{QStringLiteral("Essay"), QStringLiteral("Quiz")}));
    EXPECT_EQ(titles(store.search(QStringLiteral("2025-03-07 exam"), std::nullopt, 20)),
              QStringList{QStringLiteral("Essay")});
    EXPECT_EQ(titles(store.search(QStringLiteral("dueat yes"), std::nullopt, 20)),
              QStringList{QStringLiteral("Quiz")});

    EXPECT_EQ(titles(store.search(QStringLiteral("exam"), QStringList{QStringLiteral("academics")}, 20)),
              (QStringList{QStringLiteral("Essay"), QStringLiteral("Quiz"), QStringLiteral("Exam 2")}));
    EXPECT_TRUE(
        store.search(QStringLiteral("exam"), QStringList{QStringLiteral("academics.dead")}, 20).isEmpty());
    EXPECT_EQ(titles(store.search(QStringLiteral("exam"),
                                  QStringList{QStringLiteral("old"), QStringLiteral("academics.exams")}, 20)),
              (QStringList{QStringLiteral("Exam 2"), QStringLiteral("Exam notes")}));
    EXPECT_EQ(store.search(QStringLiteral("exam"), QStringList{}, 20).size(), 4);

    EXPECT_EQ(titles(store.search(QStringLiteral("exam"), std::nullopt, 0)),
              QStringList{QStringLiteral("Essay")});
    EXPECT_EQ(store.search(QStringLiteral("exam"), std::nullopt, -5).size(), 1);
    EXPECT_EQ(store.search(QStringLiteral("exam"), std::nullopt, 2).size(), 2);
    EXPECT_TRUE(store.search(QStringLiteral("exam zebra"), std::nullopt, 20).isEmpty());
}

TEST_F(ReferenceMemoryStoreTest, FailedWriteIsLoggedAndTheChangeStays) {
    ReferenceMemoryStore store(dir.path(), setAsideClock);
    ASSERT_TRUE(QDir(dir.path()).mkdir(kFile)); // a folder where the file should go
    const auto proposed =
        store.proposeSection(QStringLiteral("hobbies"), QStringLiteral("Hobbies"), QString());
    ASSERT_TRUE(proposed);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("rurez: failed to persist reference memory: ")))
        << log.lines().first().toStdString();
    EXPECT_EQ(store.proposedSections(), QList<ReferenceSectionMeta>{*proposed});

    QDir(dir.file(kFile)).removeRecursively();
    store.confirmSection(QStringLiteral("misc"));
    EXPECT_EQ(ReferenceMemoryStore(dir.path()).proposedSections(), QList<ReferenceSectionMeta>{*proposed});
}

} // namespace
