#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/ExpandedPeriod.h"
#include "memory/IntentKind.h"
#include "memory/MemoryText.h"
#include "memory/PeriodSummary.h"

#include "MemoryFixtures.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

QJsonObject object(const char* json) {
    return decodeJsonDocument(QByteArray(json)).toObject();
}

const char* kSession = R"({"id":"00000000-0000-4000-8000-000000000001","dayKey":"2025-03-07",
    "startedAt":"2025-03-07T08:00:00Z","lastActivityAt":"2025-03-07T09:00:00Z","turnCount":3,
    "observationIDs":["00000000-0000-4000-8000-000000000002"],"isImported":false,"extra":1})";

const char* kObservation =
    R"({"id":"00000000-0000-4000-8000-000000000003","occurredAt":"2025-03-07T08:00:00Z",
    "recordedAt":"2025-03-07T08:01:00Z","summary":"Met tutor","observedFacts":["a"],"inference":null,
    "source":"explicitUser","tags":["School"],"relatedMemoryIDs":[],"relatedReferencePaths":["academics.deadlines"],
    "extra":"x"})";

const char* kSummary = R"({"id":"00000000-0000-4000-8000-000000000004","periodType":"week",
    "startDate":"2025-03-01T00:00:00Z","endDate":"2025-03-07T23:59:59Z","summary":"s","chronologicalHighlights":["h"],
    "unresolvedIntent":[],"sourceObservationIDs":[],"sourceDailySummaryIDs":["00000000-0000-4000-8000-000000000005"],
    "createdAt":"2025-03-08T00:00:00Z","extra":true})";

TEST(MemoryRecords, ReadWriteRoundTripAndDropUnknownKeys) {
    const DailySession session = DailySession::fromJson(object(kSession));
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.turnCount, 3);
    EXPECT_EQ(session.observationIDs, QList<QUuid>{uid(2)});
    const QJsonObject sessionOut = session.toJson().toObject();
    EXPECT_FALSE(sessionOut.contains(QStringLiteral("endedAt")));
    EXPECT_FALSE(sessionOut.contains(QStringLiteral("summary")));
    EXPECT_FALSE(sessionOut.contains(QStringLiteral("extra")));
    EXPECT_EQ(sessionOut.value(QStringLiteral("id")).toString(),
              QStringLiteral("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(DailySession::fromJson(sessionOut), session);

    DailySession ended = session;
    ended.endedAt = at("2025-03-07T22:00:00Z");
    ended.dailySummaryID = uid(9);
    EXPECT_FALSE(ended.isActive());
    EXPECT_EQ(DailySession::fromJson(ended.toJson()), ended);

    const DatedObservation observation = DatedObservation::fromJson(object(kObservation));
    EXPECT_FALSE(observation.inference);
    EXPECT_EQ(observation.source, ObservationSource::explicitUser);
    const QJsonObject observationOut = observation.toJson().toObject();
    EXPECT_FALSE(observationOut.contains(QStringLiteral("inference")));
    EXPECT_FALSE(observationOut.contains(QStringLiteral("extra")));
    EXPECT_EQ(DatedObservation::fromJson(observationOut), observation);

    const PeriodSummary summary = PeriodSummary::fromJson(object(kSummary));
    EXPECT_EQ(summary.periodType, PeriodType::week);
    EXPECT_EQ(summary.sourceDailySummaryIDs, QList<QUuid>{uid(5)});
    EXPECT_FALSE(summary.toJson().toObject().contains(QStringLiteral("extra")));
    EXPECT_EQ(PeriodSummary::fromJson(summary.toJson()), summary);

    const ExpandedPeriod expanded{summary, {}, {observation}};
    EXPECT_EQ(expanded, (ExpandedPeriod{summary, {}, {observation}}));
    EXPECT_NE(expanded, (ExpandedPeriod{summary, {}, {}}));
}

TEST(MemoryRecords, StrictReadingFailsTheRecord) {
    struct Case {
        const char* label;
        const char* base;
        const char* key;
        QJsonValue value; // Undefined removes the key
        int record;       // 0 session, 1 observation, 2 summary
    };
    const QJsonValue removed(QJsonValue::Undefined);
    const Case cases[] = {
        {"session without isImported", kSession, "isImported", removed, 0},
        {"session without turnCount", kSession, "turnCount", removed, 0},
        {"session without observationIDs", kSession, "observationIDs", removed, 0},
        {"session with null dayKey", kSession, "dayKey", QJsonValue::Null, 0},
        {"session with fractional date", kSession, "startedAt", QStringLiteral("2025-03-07T14:05:00.250Z"),
         0},
        {"session with bad observation id", kSession, "observationIDs", QJsonArray{QStringLiteral("x")}, 0},
        {"session with fractional turn count", kSession, "turnCount", 1.5, 0},
        {"observation with capitalised source", kObservation, "source", QStringLiteral("ExplicitUser"), 1},
        {"observation with unknown source", kObservation, "source", QStringLiteral("user"), 1},
        {"observation with wrong inference type", kObservation, "inference", 3, 1},
        {"observation with fractional date", kObservation, "occurredAt",
         QStringLiteral("2025-03-07T14:05:00.250Z"), 1},
        {"observation without tags", kObservation, "tags", removed, 1},
        {"summary of a month", kSummary, "periodType", QStringLiteral("month"), 2},
        {"summary with fractional date", kSummary, "createdAt", QStringLiteral("2025-03-07T14:05:00.250Z"),
         2},
        {"summary without unresolvedIntent", kSummary, "unresolvedIntent", removed, 2},
    };
    for (const Case& c : cases) {
        QJsonObject json = object(c.base);
        if (c.value.isUndefined())
            json.remove(QString::fromLatin1(c.key));
        else
            json.insert(QString::fromLatin1(c.key), c.value);
        if (c.record == 0)
            EXPECT_THROW(DailySession::fromJson(json), DecodeError) << c.label;
        else if (c.record == 1)
            EXPECT_THROW(DatedObservation::fromJson(json), DecodeError) << c.label;
        else
            EXPECT_THROW(PeriodSummary::fromJson(json), DecodeError) << c.label;
    }
}

TEST(MemoryRecords, FractionOfASecondIsLostOnWriting) {
    DatedObservation held = observation(1, "2025-03-07T14:05:00.250Z");
    const QJsonObject written = held.toJson().toObject();
    EXPECT_EQ(written.value(QStringLiteral("occurredAt")).toString(), QStringLiteral("2025-03-07T14:05:00Z"));
    const DatedObservation back = DatedObservation::fromJson(written);
    EXPECT_NE(back, held);
    EXPECT_EQ(back.occurredAt, at("2025-03-07T14:05:00Z"));
}

TEST(MemoryRecords, SearchableText) {
    DatedObservation o =
        observation(1, "2025-03-07T08:00:00Z", QStringLiteral("Met tutor"), {QStringLiteral("School")});
    o.observedFacts = {QStringLiteral("Talked  about\nexams")};
    EXPECT_EQ(o.searchableText(), QStringLiteral("met tutor talked about exams school"));

    o.inference = QStringLiteral("Wants\tHELP");
    o.uncertainty = QStringLiteral(" maybe ");
    o.relatedReferencePaths = {QStringLiteral("academics.deadlines")};
    EXPECT_EQ(o.searchableText(), QStringLiteral("met tutor talked about exams wants help maybe school"));
}

TEST(MemoryText, NormalizeIgnoresCaseSpacingAndComposition) {
    struct Case {
        QString a, b;
    };
    const Case same[] = {
        {QStringLiteral("  Likes   TEA\n\tin the morning "), QStringLiteral("likes tea in the morning")},
        {QStringLiteral("Caf\u00e9 au lait"), QStringLiteral("CAFE\u0301 au lait")},
        {QStringLiteral("a\u00a0b\u2028c"), QStringLiteral("a b c")},
        {QStringLiteral(" \n "), QString()},
    };
    for (const Case& c : same)
        EXPECT_EQ(MemoryText::normalize(c.a), MemoryText::normalize(c.b)) << c.a.toStdString();
    EXPECT_EQ(MemoryText::normalize(QStringLiteral("  Likes   TEA\n")), QStringLiteral("likes tea"));
}

TEST(MemoryRecords, Enumerations) {
    EXPECT_EQ(allEnumValues<ObservationSource>(),
              (QList<ObservationSource>{ObservationSource::explicitUser, ObservationSource::systemObserved,
                                        ObservationSource::librarianSynthesis,
                                        ObservationSource::intervention, ObservationSource::migrated}));
    QStringList labels;
    for (ObservationSource source : allEnumValues<ObservationSource>())
        labels << displayName(source);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("You said"), QStringLiteral("Observed"),
                                   QStringLiteral("Librarian"), QStringLiteral("Proactive message"),
                                   QStringLiteral("Imported")}));
    EXPECT_EQ(enumFromName<ObservationSource>(QStringLiteral("ExplicitUser")), std::nullopt);

    QStringList intents;
    for (IntentKind kind : allEnumValues<IntentKind>())
        intents << enumName(kind);
    EXPECT_EQ(intents.join(u','), QStringLiteral("goal,task,decision,waitingState,project,proposal,other"));
    EXPECT_EQ(enumFromName<PeriodType>(QStringLiteral("week")), PeriodType::week);
    EXPECT_EQ(enumFromName<PeriodType>(QStringLiteral("month")), std::nullopt);
}

} // namespace
