#include "memory/MemoryTableOfContents.h"
#include "memory/ReferenceSection.h"

#include "ReferenceTestPrinters.h"
#include "records/RecordFileChecks.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QUuid kEssay = QUuid::fromString(QStringLiteral("3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34"));
const QUuid kQuiz = QUuid::fromString(QStringLiteral("0C9D7E55-1A2B-4C3D-8E9F-A0B1C2D3E4F5"));
const QUuid kLab = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));

ReferenceItem item(QUuid id, const char* title, const char* summary, const char* updated,
                   JSONValue::Object details = {}) {
    return {id,
            QStringLiteral("academics.deadlines"),
            QString::fromUtf8(title),
            QString::fromUtf8(summary),
            std::move(details),
            QStringLiteral("canvas"),
            at("2025-03-01T08:00:00Z"),
            at(updated)};
}

TEST(ReferenceTableOfContents, TextMatchesTheDocumentedLines) {
    const MemoryTableOfContents toc{{
        {QStringLiteral("calendar.events"), QStringLiteral("Calendar events"), 0, QStringLiteral("Upcoming")},
        {QStringLiteral("academics.deadlines"), QStringLiteral("Deadlines"), 3, QStringLiteral("Due dates"),
         at("2025-03-04T17:05:09Z")},
        {QStringLiteral("academics.professors"), QStringLiteral("Professors"), 1, QStringLiteral("Notes"),
         at("2025-03-04T18:05:09.750+01:00")},
        {QStringLiteral("academics.professorRatings"), QStringLiteral("Ratings"), 0, QString()},
        {QStringLiteral("academics.courses"), QStringLiteral("Courses"), 2, QStringLiteral("Enrolled"),
         at("2025-03-02T00:00:00Z")},
    }};
    EXPECT_EQ(toc.compactText(false, false),
              QStringLiteral("- academics.courses \u2014 Courses (2 items): Enrolled\n"
                             "- academics.deadlines \u2014 Deadlines (3 items): Due dates\n"
                             "- academics.professors \u2014 Professors (1 items): Notes"));
    EXPECT_EQ(
        toc.compactText(false, true),
        QStringLiteral(
            "- academics.courses \u2014 Courses (2 items, updated 2025-03-02T00:00:00Z): Enrolled\n"
            "- academics.deadlines \u2014 Deadlines (3 items, updated 2025-03-04T17:05:09Z): Due dates\n"
            "- academics.professors \u2014 Professors (1 items, updated 2025-03-04T17:05:09Z): Notes"));
    EXPECT_EQ(
        toc.compactText(true, true),
        QStringLiteral(
            "- academics.courses \u2014 Courses (2 items, updated 2025-03-02T00:00:00Z): Enrolled\n"
            "- academics.deadlines \u2014 Deadlines (3 items, updated 2025-03-04T17:05:09Z): Due dates\n"
            "- academics.professorRatings \u2014 Ratings (0 items, updated \u2014): \n"
            "- academics.professors \u2014 Professors (1 items, updated 2025-03-04T17:05:09Z): Notes\n"
            "- calendar.events \u2014 Calendar events (0 items, updated \u2014): Upcoming"));
    EXPECT_EQ(toc.compactText(true, false).split(u'\n').at(2),
              QStringLiteral("- academics.professorRatings \u2014 Ratings (0 items): "));
}

TEST(ReferenceTableOfContents, EmptyTextWheneverNothingIsKept) {
    const MemoryTableOfContents none;
    const MemoryTableOfContents allEmpty{
        {{QStringLiteral("misc"), QStringLiteral("Misc"), 0, QStringLiteral("x")},
         {QStringLiteral("people"), QStringLiteral("People"), 0, QStringLiteral("y")}}};
    const QString empty = QStringLiteral("(reference memory is empty)");
    for (bool timestamps : {false, true}) {
        EXPECT_EQ(allEmpty.compactText(false, timestamps), empty);
        EXPECT_EQ(none.compactText(false, timestamps), empty);
        EXPECT_EQ(none.compactText(true, timestamps), empty);
    }
    EXPECT_NE(allEmpty.compactText(true, false), empty);
}

TEST(ReferenceTableOfContents, EntryReadsWithoutLastUpdateAndWritesOnlyWhatItHolds) {
    const auto entry = TOCEntry::fromJson(
        QJsonDocument::fromJson(
            R"({"path": "misc", "title": "Misc", "itemCount": 0, "summary": "s", "extra": true})")
            .object());
    EXPECT_EQ(entry, (TOCEntry{QStringLiteral("misc"), QStringLiteral("Misc"), 0, QStringLiteral("s")}));
    EXPECT_FALSE(entry.toJson().toObject().contains(QStringLiteral("lastUpdatedAt")));

    TOCEntry dated = entry;
    dated.lastUpdatedAt = at("2025-03-04T17:05:09Z");
    EXPECT_EQ(TOCEntry::fromJson(dated.toJson()), dated);
    EXPECT_EQ(dated.toJson().toObject().value(QStringLiteral("lastUpdatedAt")).toString(),
              QStringLiteral("2025-03-04T17:05:09Z"));
}

TEST(ReferenceSectionText, ItemLinesNewestFirstWithSortedDetails) {
    const ReferenceSection section{
        {QStringLiteral("academics.deadlines"), QStringLiteral("Deadlines"), QStringLiteral("Due dates"),
         false, true},
        {
            item(kQuiz, "Quiz", "Chapter 4", "2025-03-02T10:00:00Z",
                 {{QStringLiteral("b"), true}, {QStringLiteral("a"), 1}}),
            item(kEssay, "Essay outline", "Due Friday", "2025-03-03T10:00:00Z",
                 {{QStringLiteral("points"), 10}, {QStringLiteral("course"), QStringLiteral("English")}}),
            item(kLab, "Lab report", "Due Monday", "2025-03-02T10:00:00Z"),
        }};
    EXPECT_EQ(section.compactText(),
              QStringLiteral("# Deadlines (academics.deadlines)\n"
                             "Due dates\n"
                             "- [id:3f2a9c1e] Essay outline: Due Friday [course=English, points=10]\n"
                             "- [id:0c9d7e55] Quiz: Chapter 4 [a=1, b=yes]\n"
                             "- [id:aaaaaaaa] Lab report: Due Monday"));
}

TEST(ReferenceSectionText, SectionWithoutItemsIsHeadingAndSummary) {
    ReferenceSection section{{QStringLiteral("people"), QStringLiteral("People"), QString(), false, true},
                             {}};
    EXPECT_EQ(section.compactText(), QStringLiteral("# People (people)\n"));
    section.meta.summary = QStringLiteral("Who is who");
    EXPECT_EQ(section.compactText(), QStringLiteral("# People (people)\nWho is who"));
}

TEST(ReferenceItemRecord, RoundTripsThroughAFileWithEveryKey) {
    const ReferenceItem essay = item(kEssay, "Essay / outline", "Due Friday", "2025-03-03T10:00:00Z",
                                     {{QStringLiteral("dueAt"), QStringLiteral("2025-03-07")},
                                      {QStringLiteral("late"), JSONValue::null()},
                                      {QStringLiteral("tags"), JSONValue::Array{1, QStringLiteral("x")}}});
    const ReferenceItem plain = item(kLab, "Lab", "Monday", "2025-03-02T10:00:00Z");
    const QByteArray bytes = test::expectStoreRoundTrip(QList<ReferenceItem>{essay, plain});
    EXPECT_TRUE(bytes.contains(R"("id": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34")"));
    EXPECT_TRUE(bytes.contains(R"("details": {)"));
    const QJsonArray written = QJsonDocument::fromJson(bytes).array();
    EXPECT_EQ(written.at(1).toObject().value(QStringLiteral("details")), QJsonObject())
        << "an empty map is still written";
    EXPECT_TRUE(bytes.contains(R"("late": null)"));
    EXPECT_TRUE(bytes.contains(R"("updatedAt": "2025-03-03T10:00:00Z")"));

    const QByteArray sections = test::expectStoreRoundTrip(QList<ReferenceSectionMeta>{
        {QStringLiteral("projects.x"), QStringLiteral("X"), QString(), true, false}});
    EXPECT_TRUE(sections.contains(R"("isCustom": true)"));
    EXPECT_TRUE(sections.contains(R"("confirmed": false)"));
}

TEST(ReferenceItemRecord, EveryKeyIsRequired) {
    const QJsonObject good = item(kEssay, "Essay", "Due", "2025-03-03T10:00:00Z").toJson().toObject();
    QJsonObject lower = good;
    lower.insert(QStringLiteral("id"), QStringLiteral("3f2a9c1e-0b7d-4e21-9a55-6c0d2f8e1b34"));
    lower.insert(QStringLiteral("unknown"), 1);
    const auto loaded = test::loadFileBytes<QList<ReferenceItem>>(QJsonDocument(QJsonArray{lower}).toJson());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->first().id, kEssay);

    for (const QString& key : good.keys()) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_FALSE(
            test::loadFileBytes<QList<ReferenceItem>>(QJsonDocument(QJsonArray{good, missing}).toJson()))
            << key.toStdString();
    }
    QJsonObject nullDetails = good;
    nullDetails.insert(QStringLiteral("details"), QJsonValue::Null);
    EXPECT_FALSE(test::loadFileBytes<QList<ReferenceItem>>(QJsonDocument(QJsonArray{nullDetails}).toJson()));
    QJsonObject fraction = good;
    fraction.insert(QStringLiteral("updatedAt"), QStringLiteral("2025-03-03T10:00:00.5Z"));
    EXPECT_FALSE(test::loadFileBytes<QList<ReferenceItem>>(QJsonDocument(QJsonArray{fraction}).toJson()));

    const QJsonObject section =
        ReferenceSectionMeta{QStringLiteral("misc"), QStringLiteral("Misc"), QString(), false, true}
            .toJson()
            .toObject();
    for (const QString& key : section.keys()) {
        QJsonObject missing = section;
        missing.remove(key);
        EXPECT_FALSE(
            test::loadFileBytes<QList<ReferenceSectionMeta>>(QJsonDocument(QJsonArray{missing}).toJson()))
            << key.toStdString();
    }
}

} // namespace
