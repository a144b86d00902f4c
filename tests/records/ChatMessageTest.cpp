#include "records/ChatMessage.h"

#include "RecordFileChecks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

const QUuid kSession = QUuid::fromString(QStringLiteral("3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34"));
const QUuid kIntervention = QUuid::fromString(QStringLiteral("0C9D7E55-1A2B-4C3D-8E9F-A0B1C2D3E4F5"));

QList<ChatMessage> transcript() {
    return {
        {QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")), ChatMessage::Role::user,
         QStringLiteral("look at my screen / what's this?\nZoë 👩‍👩‍👧"),
         at("2025-03-01T09:30:00Z"), true, kSession},
        {QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")),
         ChatMessage::Role::assistant, QStringLiteral("Morning! Here's your day."),
         at("2025-03-01T09:31:05Z"), false, kSession, kIntervention},
        {QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001")), ChatMessage::Role::system,
         QString(), at("2025-03-01T23:59:59Z"), false},
    };
}

TEST(ChatMessage, TranscriptRoundTripsThroughTheStoreByteStably) {
    const QByteArray bytes = test::expectStoreRoundTrip(transcript());
    EXPECT_TRUE(bytes.contains(R"("role": "assistant")"));
    EXPECT_TRUE(bytes.contains(R"("role": "system")"));
    EXPECT_TRUE(bytes.contains(R"("sessionID": "3F2A9C1E-0B7D-4E21-9A55-6C0D2F8E1B34")"));
    EXPECT_TRUE(bytes.contains(R"("timestamp": "2025-03-01T09:31:05Z")"));
    EXPECT_TRUE(bytes.contains(R"(screen \/ what's)"));
    EXPECT_EQ(bytes.count("sessionID"), 2) << "a missing session is left out, not written as null";
    EXPECT_EQ(bytes.count("relatedInterventionID"), 1);
    EXPECT_FALSE(bytes.contains("null"));
}

TEST(ChatMessage, StoreKeepsWholeSecondsOnly) {
    QList<ChatMessage> written = transcript();
    written[0].timestamp = at("2025-03-01T09:30:00.875Z");
    QList<ChatMessage> expected = transcript();
    test::expectStoreRoundTrip(written, expected);
    EXPECT_FALSE(written == expected);
}

TEST(ChatMessage, OptionalIdsMayBeMissingOrNullAndUnknownKeysAreIgnored) {
    const auto loaded = test::loadFileBytes<QList<ChatMessage>>(R"([
        {"id": "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "role": "system", "text": "hi",
         "timestamp": "2025-03-01T09:30:00Z", "hadImage": false, "sessionID": null, "mood": 3}
    ])");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1);
    const ChatMessage& m = loaded->first();
    EXPECT_EQ(m.id, QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")));
    EXPECT_EQ(m.role, ChatMessage::Role::system);
    EXPECT_FALSE(m.sessionID);
    EXPECT_FALSE(m.relatedInterventionID);
}

TEST(ChatMessage, OneBadEntryFailsTheWholeFile) {
    const QJsonObject good = transcript()[1].toJson().toObject();
    struct Case {
        const char* label;
        const char* key;
        QJsonValue value; // Undefined removes the key
    };
    const Case cases[] = {
        {"missing hadImage", "hadImage", QJsonValue::Undefined},
        {"missing id", "id", QJsonValue::Undefined},
        {"missing text", "text", QJsonValue::Undefined},
        {"null text", "text", QJsonValue::Null},
        {"missing timestamp", "timestamp", QJsonValue::Undefined},
        {"role capitalised", "role", QStringLiteral("User")},
        {"role in capitals", "role", QStringLiteral("ASSISTANT")},
        {"unknown role", "role", QStringLiteral("tool")},
        {"role as number", "role", 1},
        {"hadImage as text", "hadImage", QStringLiteral("true")},
        {"hadImage as number", "hadImage", 0},
        {"malformed id", "id", QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD")},
        {"id with braces", "id", QStringLiteral("{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}")},
        {"fractional timestamp", "timestamp", QStringLiteral("2025-03-01T09:30:00.500Z")},
        {"timestamp with offset", "timestamp", QStringLiteral("2025-03-01T10:30:00+01:00")},
        {"timestamp as number", "timestamp", 1740821400},
        {"text as number", "text", 5},
        {"sessionID malformed", "sessionID", QStringLiteral("not-a-uuid")},
        {"relatedInterventionID as number", "relatedInterventionID", 7},
    };
    for (const Case& c : cases) {
        QJsonObject bad = good;
        if (c.value.isUndefined())
            bad.remove(QString::fromLatin1(c.key));
        else
            bad.insert(QString::fromLatin1(c.key), c.value);
        const QByteArray bytes = QJsonDocument(QJsonArray{good, bad}).toJson();
        EXPECT_FALSE(test::loadFileBytes<QList<ChatMessage>>(bytes)) << c.label;
    }
    // The untouched entry alone reads fine, so each failure above is the changed key's.
    EXPECT_TRUE(test::loadFileBytes<QList<ChatMessage>>(QJsonDocument(QJsonArray{good, good}).toJson()));
}

} // namespace
