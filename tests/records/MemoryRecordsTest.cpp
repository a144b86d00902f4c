#include "records/JSONFileStore.h"
#include "records/MemoryNote.h"
#include "records/PatternNote.h"

#include "core/Uuid.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace Qt::StringLiterals;
using wobblefen::test::at;

namespace {

const QUuid kNoteID = *parseUuid(u"3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34"_s);
const QUuid kOtherID = *parseUuid(u"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"_s);

template <typename T, typename Decode>
std::optional<QList<T>> loadList(const JSONFileStore& store, Decode decode) {
    return store.load<QList<T>>([&](const QJsonValue& value) {
        if (!value.isArray())
            throw DecodeError(u"expected an array"_s);
        QList<T> items;
        for (const QJsonValue& item : value.toArray())
            items << decode(item);
        return items;
    });
}

class MemoryRecordsTest : public ::testing::Test {
protected:
    // Stamps the names of set-aside files.
    const test::FakeClock setAsideClock{at("2025-03-08T12:00:00Z")};

    std::optional<QList<MemoryNote>> loadNotes() const {
        return loadList<MemoryNote>(
            store, [this](const QJsonValue& v) { return MemoryNote::fromJson(v, clock.now()); });
    }
    std::optional<QList<PatternNote>> loadPatterns() const {
        return loadList<PatternNote>(store, [](const QJsonValue& v) { return PatternNote::fromJson(v); });
    }

    test::TempDataDir dir;
    test::LogCapture log;
    test::FakeClock clock{at("2025-03-07T09:30:00Z")};
    JSONFileStore store{dir.file(u"memory.json"_s), setAsideClock};
};

// ---- Enumerations ------------------------------------------------------------------------------

TEST(MemoryEnums, StoredStringsInCaseOrder) {
    auto names = [](auto values) {
        QStringList out;
        for (auto v : values)
            out << enumName(v);
        return out.join(u' ');
    };
    EXPECT_EQ(names(allMemoryCategories()),
              u"preferences currentContext goals aspirations history misc journeys"_s);
    EXPECT_EQ(names(allEnumValues<MemoryKind>()),
              u"fact preference goal event pattern inference correction strategy unresolvedIntent"_s);
    EXPECT_EQ(names(allEnumValues<MemorySource>()),
              u"explicitUser systemObserved assistantConfirmed librarianSynthesis meetingNotes"_s);
    EXPECT_EQ(names(allEnumValues<MemoryStatus>()), u"active archived superseded"_s);
}

TEST(MemoryEnums, CategoryDisplayNamesInListingOrder) {
    QStringList shown;
    for (MemoryCategory category : allMemoryCategories())
        shown << displayName(category);
    EXPECT_EQ(shown, (QStringList{u"Preferences"_s, u"Current Context"_s, u"Goals"_s, u"Aspirations"_s,
                                  u"History"_s, u"Misc"_s, u"Journeys"_s}));
}

TEST(MemoryEnums, LookupIsExact) {
    EXPECT_EQ(enumFromName<MemoryCategory>(u"currentContext"_s), MemoryCategory::currentContext);
    EXPECT_EQ(enumFromName<MemoryKind>(u"unresolvedIntent"_s), MemoryKind::unresolvedIntent);
    // Display names and other spellings are not stored strings.
    for (const QString& text : {u"Misc"_s, u"Current Context"_s, u"currentcontext"_s, u" misc"_s, u""_s})
        EXPECT_FALSE(enumFromName<MemoryCategory>(text)) << text.toStdString();
    EXPECT_FALSE(enumFromName<MemorySource>(u"ExplicitUser"_s));
    EXPECT_FALSE(enumFromName<MemoryStatus>(u"Active"_s));
}

// ---- Round trips ---------------------------------------------------------------------------------

TEST_F(MemoryRecordsTest, NotesRoundTripByteStably) {
    const QList<MemoryNote> notes{
        {kNoteID, u"Prefers short check-ins / no lectures"_s, MemoryCategory::preferences,
         MemoryKind::preference, MemorySource::explicitUser, 0.85, at("2025-03-01T09:30:00Z"),
         at("2025-03-06T18:00:00Z"), 4, QList<QUuid>{kOtherID}, MemoryStatus::active, true,
         at("2025-04-01T00:00:00Z")},
        {kOtherID,
         u"Exam week 🎓"_s,
         MemoryCategory::currentContext,
         MemoryKind::unresolvedIntent,
         MemorySource::meetingNotes,
         std::nullopt,
         at("2025-02-01T08:00:00Z"),
         at("2025-02-01T08:00:00Z"),
         5'000'000'000'000LL,
         {},
         MemoryStatus::superseded,
         false,
         std::nullopt},
    };
    store.save(notes);
    const QByteArray first = dir.read(u"memory.json"_s);

    const auto loaded = loadNotes();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, notes);
    store.save(*loaded);
    EXPECT_EQ(dir.read(u"memory.json"_s), first);

    const QJsonArray json = decodeJsonDocument(first).toArray();
    EXPECT_EQ(json.at(0).toObject().keys(),
              (QStringList{u"category"_s, u"confidence"_s, u"createdAt"_s, u"expiresAt"_s, u"id"_s,
                           u"isTemporary"_s, u"kind"_s, u"lastObservedAt"_s, u"observationCount"_s,
                           u"source"_s, u"status"_s, u"supersedes"_s, u"text"_s}));
    // Absent optionals are left out, never written as null.
    EXPECT_FALSE(json.at(1).toObject().contains(u"confidence"_s));
    EXPECT_FALSE(json.at(1).toObject().contains(u"expiresAt"_s));
    EXPECT_TRUE(first.contains(R"("id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34")"));
    EXPECT_TRUE(first.contains(R"("supersedes": [)"));
    EXPECT_TRUE(first.contains(R"("category": "currentContext")"));
    EXPECT_TRUE(first.contains(R"("observationCount": 5000000000000)"));
    EXPECT_TRUE(first.contains(R"("expiresAt": "2025-04-01T00:00:00Z")"));
}

TEST_F(MemoryRecordsTest, PatternsRoundTripByteStably) {
    const QList<PatternNote> patterns{
        {kNoteID,
         u"Drifts to video after lunch"_s,
         3,
         at("2025-02-01T13:00:00Z"),
         at("2025-03-01T13:10:00Z"),
         {kNoteID, kOtherID},
         0.7},
        {kOtherID,
         u"Works late on Sundays"_s,
         0,
         at("2025-02-02T22:00:00Z"),
         at("2025-02-02T22:00:00Z"),
         {},
         1},
    };
    store.save(patterns);
    const QByteArray first = dir.read(u"memory.json"_s);
    const auto loaded = loadPatterns();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, patterns);
    store.save(*loaded);
    EXPECT_EQ(dir.read(u"memory.json"_s), first);
    EXPECT_EQ(decodeJsonDocument(first).toArray().at(0).toObject().keys(),
              (QStringList{u"confidence"_s, u"evidenceCount"_s, u"firstObservedAt"_s, u"id"_s,
                           u"lastObservedAt"_s, u"sourceNoteIDs"_s, u"text"_s}));
}

// ---- Lenient note reader -----------------------------------------------------------------------------

TEST_F(MemoryRecordsTest, NoteWithOnlyIdAndTextGetsEveryDefault) {
    dir.write(u"memory.json"_s, R"([{"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "Likes tea"}])");
    const auto loaded = loadNotes();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1);
    const MemoryNote expected{kNoteID,
                              u"Likes tea"_s,
                              MemoryCategory::misc,
                              MemoryKind::fact,
                              MemorySource::librarianSynthesis,
                              std::nullopt,
                              clock.now(),
                              clock.now(),
                              1,
                              {},
                              MemoryStatus::active,
                              false,
                              std::nullopt};
    EXPECT_EQ(loaded->first(), expected);
}

TEST_F(MemoryRecordsTest, MissingAndNullKeysTakeTheirDefaults) {
    struct Case {
        const char* name;
        const char* extraKeys;
        std::function<void(MemoryNote&)> expect;
    };
    const Case cases[] = {
        {"createdAt without lastObservedAt", R"("createdAt": "2024-12-24T18:00:00Z")",
         [](MemoryNote& n) { n.createdAt = n.lastObservedAt = at("2024-12-24T18:00:00Z"); }},
        {"lastObservedAt without createdAt", R"("lastObservedAt": "2025-01-02T10:00:00Z")",
         [](MemoryNote& n) { n.lastObservedAt = at("2025-01-02T10:00:00Z"); }},
        {"null count, category and dates",
         R"("observationCount": null, "category": null, "createdAt": null, "lastObservedAt": null, "confidence": null)",
         [](MemoryNote&) {}},
        {"null lists, status, flag and expiry",
         R"("supersedes": null, "status": null, "isTemporary": null, "expiresAt": null, "kind": null, "source": null)",
         [](MemoryNote&) {}},
        {"unknown keys are ignored", R"("colour": "blue", "version": 9)", [](MemoryNote&) {}},
        {"present values are kept",
         R"("kind": "goal", "isTemporary": true, "observationCount": 0, "confidence": 1)",
         [](MemoryNote& n) {
             n.kind = MemoryKind::goal;
             n.isTemporary = true;
             n.observationCount = 0;
             n.confidence = 1.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(u"memory.json"_s,
                  QByteArray(R"([{"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", )") +
                      c.extraKeys + "}]");
        MemoryNote expected;
        expected.id = kNoteID;
        expected.text = u"x"_s;
        expected.createdAt = expected.lastObservedAt = clock.now();
        c.expect(expected);
        const auto loaded = loadNotes();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->value(0), expected);
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

// ---- Failures fail the whole file ----------------------------------------------------------------

struct BadRecord {
    const char* name;
    const char* json;
};

const char* const kGoodNote = R"({"id": "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9", "text": "fine"})";

TEST_F(MemoryRecordsTest, ABadNoteFailsTheWholeFile) {
    const BadRecord cases[] = {
        {"missing id", R"({"text": "x"})"},
        {"missing text", R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34"})"},
        {"null text", R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": null})"},
        {"malformed id", R"({"id": "3F2A9C1E-0B7D-4E21-9A55", "text": "x"})"},
        {"display name as category",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "category": "Misc"})"},
        {"capitalised kind",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "kind": "Fact"})"},
        {"unknown source",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "source": "user"})"},
        {"unknown status",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "status": "deleted"})"},
        {"count as text",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "observationCount": "3"})"},
        {"fractional count",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "observationCount": 1.5})"},
        {"confidence as text",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "confidence": "high"})"},
        {"flag as text",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "isTemporary": "false"})"},
        {"date with a fraction",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "createdAt": "2025-03-01T09:30:00.5Z"})"},
        {"expiry as number",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "expiresAt": 0})"},
        {"bad id in supersedes",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "supersedes": ["nope"]})"},
        {"supersedes as text",
         R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "x", "supersedes": "x"})"},
        {"not an object", R"("x")"},
    };
    for (const BadRecord& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir local;
        JSONFileStore file(local.file(u"memory.json"_s), setAsideClock);
        local.write(u"memory.json"_s, QByteArray("[") + kGoodNote + ", " + c.json + "]");
        log.clear();
        EXPECT_FALSE(loadList<MemoryNote>(
            file, [this](const QJsonValue& v) { return MemoryNote::fromJson(v, clock.now()); }));
        EXPECT_EQ(local.entries(), QStringList{u"memory.json.corrupt-2025-03-08T12-00-00Z"_s});
        EXPECT_EQ(
            log.count(
                u"rurez: corrupt store memory.json moved to memory.json.corrupt-2025-03-08T12-00-00Z: "_s),
            1);
    }
}

TEST_F(MemoryRecordsTest, PatternReaderIsStrict) {
    const QJsonObject full = decodeJsonDocument(R"({"id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34", "text": "p",
        "evidenceCount": 2, "firstObservedAt": "2025-02-01T13:00:00Z", "lastObservedAt": "2025-03-01T13:00:00Z",
        "sourceNoteIDs": ["0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9"], "confidence": 0.5})")
                                 .toObject();
    EXPECT_EQ(PatternNote::fromJson(full).evidenceCount, 2);

    struct Case {
        const char* key;
        QJsonValue value; // Undefined: the key is left out
    };
    const Case cases[] = {
        {"confidence", QJsonValue::Undefined},
        {"confidence", QJsonValue::Null},
        {"confidence", u"0.5"_s},
        {"sourceNoteIDs", QJsonValue::Null},
        {"sourceNoteIDs", QJsonArray{42}},
        {"evidenceCount", QJsonValue::Null},
        {"evidenceCount", u"2"_s},
        {"firstObservedAt", QJsonValue::Null},
        {"lastObservedAt", QJsonValue::Undefined},
        {"text", QJsonValue::Undefined},
        {"id", u"3F2A9C1E"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QJsonObject bad = full;
        if (c.value.isUndefined())
            bad.remove(QString::fromLatin1(c.key));
        else
            bad.insert(QString::fromLatin1(c.key), c.value);
        test::TempDataDir local;
        JSONFileStore file(local.file(u"memory.json"_s), setAsideClock);
        file.writeBytes(encodeJsonDocument(QJsonArray{full, bad}));
        EXPECT_FALSE(
            loadList<PatternNote>(file, [](const QJsonValue& v) { return PatternNote::fromJson(v); }));
        EXPECT_EQ(local.entries(), QStringList{u"memory.json.corrupt-2025-03-08T12-00-00Z"_s});
    }
}

} // namespace
