#include "records/ActivitySession.h"

#include "RecordFileChecks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace wobblefen;
using wobblefen::test::at;

namespace {

QList<ActivitySession> sessions() {
    return {
        {QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")),
         QStringLiteral("Visual Studio Code"), QStringLiteral("code"),
         QStringLiteral("main.cpp — wobblefen/src"), at("2025-03-01T09:00:00Z"), at("2025-03-01T09:42:30Z"),
         2550.0, false},
        {QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")), QStringLiteral("Firefox"),
         QStringLiteral("org.mozilla.firefox"), at("2025-03-01T09:42:30Z"), 12.25, true},
    };
}

TEST(ActivitySession, SessionsRoundTripThroughTheStoreByteStably) {
    const QByteArray bytes = test::expectStoreRoundTrip(sessions());
    EXPECT_TRUE(bytes.contains(R"("durationSeconds": 12.25)"));
    EXPECT_TRUE(bytes.contains(R"("endedAt": "2025-03-01T09:42:30Z")"));
    EXPECT_TRUE(bytes.contains(R"(wobblefen\/src)"));
    EXPECT_EQ(bytes.count("windowTitle"), 1) << "an open session's missing title is left out";
    EXPECT_EQ(bytes.count("endedAt"), 1);

    // An open session made by the tracker has neither title nor end.
    const ActivitySession open = sessions()[1];
    EXPECT_FALSE(open.windowTitle);
    EXPECT_FALSE(open.endedAt);
}

TEST(ActivitySession, EqualityCoversEveryField) {
    const ActivitySession a = sessions()[0];
    ActivitySession b = a;
    EXPECT_EQ(a, b);
    b.isActive = !a.isActive;
    EXPECT_NE(a, b);
    b = a;
    b.windowTitle.reset();
    EXPECT_NE(a, b);
    b = a;
    b.durationSeconds = 2550.5;
    EXPECT_NE(a, b);
    b = a;
    b.startedAt = at("2025-03-01T10:00:00+01:00"); // the same instant written in another zone
    EXPECT_EQ(a, b);
}

TEST(ActivitySession, ReadsStrictly) {
    const QJsonObject good = sessions()[0].toJson().toObject();
    struct Case {
        const char* label;
        const char* key;
        QJsonValue value; // Undefined removes the key
        bool readable;
    };
    const Case cases[] = {
        {"integer duration", "durationSeconds", 60, true},
        {"null title", "windowTitle", QJsonValue::Null, true},
        {"no end", "endedAt", QJsonValue::Undefined, true},
        {"missing duration", "durationSeconds", QJsonValue::Undefined, false},
        {"duration as text", "durationSeconds", QStringLiteral("60"), false},
        {"missing isActive", "isActive", QJsonValue::Undefined, false},
        {"missing bundleIdentifier", "bundleIdentifier", QJsonValue::Undefined, false},
        {"missing applicationName", "applicationName", QJsonValue::Undefined, false},
        {"missing startedAt", "startedAt", QJsonValue::Undefined, false},
        {"title as number", "windowTitle", 3, false},
        {"malformed end", "endedAt", QStringLiteral("yesterday"), false},
        {"isActive as number", "isActive", 1, false},
    };
    for (const Case& c : cases) {
        QJsonObject changed = good;
        if (c.value.isUndefined())
            changed.remove(QString::fromLatin1(c.key));
        else
            changed.insert(QString::fromLatin1(c.key), c.value);
        const auto loaded =
            test::loadFileBytes<QList<ActivitySession>>(QJsonDocument(QJsonArray{good, changed}).toJson());
        EXPECT_EQ(loaded.has_value(), c.readable) << c.label;
    }

    QJsonObject nullTitle = good;
    nullTitle.insert(QStringLiteral("windowTitle"), QJsonValue::Null);
    nullTitle.insert(QStringLiteral("durationSeconds"), 60);
    const auto loaded =
        test::loadFileBytes<QList<ActivitySession>>(QJsonDocument(QJsonArray{nullTitle}).toJson());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->first().windowTitle);
    EXPECT_EQ(loaded->first().durationSeconds, 60.0);
}

} // namespace
