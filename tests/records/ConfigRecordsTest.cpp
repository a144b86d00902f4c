#include "platform/PermissionState.h"
#include "records/LibrarianModelConfig.h"
#include "records/MainModelConfig.h"
#include "records/VovDataSource.h"

#include "RecordFileChecks.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace wobblefen;

namespace {

// Loads `object` with `key` removed (Undefined) or replaced as a file of T.
template <typename T> bool readsWith(const QJsonObject& object, const char* key, const QJsonValue& value) {
    QJsonObject changed = object;
    if (value.isUndefined())
        changed.remove(QString::fromLatin1(key));
    else
        changed.insert(QString::fromLatin1(key), value);
    return test::loadFileBytes<T>(QJsonDocument(changed).toJson()).has_value();
}

TEST(VovDataSource, SourcesRoundTripThroughTheStoreByteStably) {
    const QList<VovDataSource> sources{
        {QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")), QStringLiteral("Thesis"),
         QStringLiteral("/home/zoë/Documents/Thesis"), true},
        {QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")),
         QStringLiteral("Old notes"), QStringLiteral("/mnt/archive"), false},
    };
    const QByteArray bytes = test::expectStoreRoundTrip(sources);
    EXPECT_TRUE(bytes.contains(R"("rootPath": "\/home\/zoë\/Documents\/Thesis")"));
    EXPECT_TRUE(bytes.contains(R"("enabled": false)"));

    VovDataSource renamed = sources[1];
    renamed.name = QStringLiteral("Archive");
    EXPECT_NE(renamed, sources[1]);
}

TEST(VovDataSource, EveryKeyIsRequired) {
    const QJsonObject good =
        VovDataSource{QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")),
                      QStringLiteral("Thesis"), QStringLiteral("/tmp/thesis"), true}
            .toJson()
            .toObject();
    EXPECT_TRUE(readsWith<VovDataSource>(good, "unknownKey", 1));
    for (const char* key : {"id", "name", "rootPath", "enabled"})
        EXPECT_FALSE(readsWith<VovDataSource>(good, key, QJsonValue::Undefined)) << key;
    EXPECT_FALSE(readsWith<VovDataSource>(good, "enabled", QStringLiteral("true")));
    EXPECT_FALSE(readsWith<VovDataSource>(good, "enabled", 1));
    EXPECT_FALSE(readsWith<VovDataSource>(good, "id", QStringLiteral("thesis")));
    EXPECT_FALSE(readsWith<VovDataSource>(good, "rootPath", QJsonArray{}));
}

TEST(MainModelConfig, RoundTripEqualityAndStrictReading) {
    const MainModelConfig config{QStringLiteral("local"), QStringLiteral("http://127.0.0.1:11434/v1"),
                                 QStringLiteral("qwen2.5:7b"), 1024};
    const QByteArray bytes = test::expectStoreRoundTrip(config);
    EXPECT_TRUE(bytes.contains(R"("baseURL": "http:\/\/127.0.0.1:11434\/v1")"));
    EXPECT_TRUE(bytes.contains(R"("maxOutputTokens": 1024)"));

    MainModelConfig longer = config;
    longer.maxOutputTokens = 2048;
    EXPECT_NE(longer, config);

    const QJsonObject good = config.toJson().toObject();
    for (const char* key : {"provider", "baseURL", "modelID", "maxOutputTokens"})
        EXPECT_FALSE(readsWith<MainModelConfig>(good, key, QJsonValue::Undefined)) << key;
    EXPECT_FALSE(readsWith<MainModelConfig>(good, "maxOutputTokens", 1024.5));
    EXPECT_FALSE(readsWith<MainModelConfig>(good, "maxOutputTokens", QStringLiteral("1024")));
    EXPECT_FALSE(readsWith<MainModelConfig>(good, "modelID", QJsonValue::Null));
}

TEST(LibrarianModelConfig, RoundTripEqualityAndStrictReading) {
    const LibrarianModelConfig config{QStringLiteral("https://models.example/v1"),
                                      QStringLiteral("small-model"), 0.2, 800};
    const QByteArray bytes = test::expectStoreRoundTrip(config);
    EXPECT_TRUE(bytes.contains(R"("temperature": 0.2)"));

    LibrarianModelConfig longer = config;
    longer.maxOutputTokens = 801;
    EXPECT_NE(longer, config);

    const QJsonObject good = config.toJson().toObject();
    for (const char* key : {"baseURL", "modelID", "temperature", "maxOutputTokens"})
        EXPECT_FALSE(readsWith<LibrarianModelConfig>(good, key, QJsonValue::Undefined)) << key;
    EXPECT_FALSE(readsWith<LibrarianModelConfig>(good, "temperature", QStringLiteral("0.2")));
    EXPECT_FALSE(readsWith<LibrarianModelConfig>(good, "maxOutputTokens", 8.5));

    // A whole-number temperature reads as that number.
    QJsonObject integral = good;
    integral.insert(QStringLiteral("temperature"), 1);
    const auto loaded = test::loadFileBytes<LibrarianModelConfig>(QJsonDocument(integral).toJson());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->temperature, 1.0);
}

TEST(PermissionState, ResolveAndStoredStrings) {
    EXPECT_EQ(resolvePermissionState(true, false), PermissionState::granted);
    EXPECT_EQ(resolvePermissionState(true, true), PermissionState::granted);
    EXPECT_EQ(resolvePermissionState(false, true), PermissionState::denied);
    EXPECT_EQ(resolvePermissionState(false, false), PermissionState::notRequested);

    EXPECT_EQ(allEnumValues<PermissionState>(),
              (QList<PermissionState>{PermissionState::notRequested, PermissionState::granted,
                                      PermissionState::denied, PermissionState::checking}));
    for (const PermissionState state : allEnumValues<PermissionState>())
        EXPECT_EQ(enumFromName<PermissionState>(enumName(state)), state);
    EXPECT_EQ(enumName(PermissionState::notRequested), QStringLiteral("notRequested"));
    for (const char* text : {"NotRequested", "notrequested", "not_requested", "Granted", "restricted", ""})
        EXPECT_FALSE(enumFromName<PermissionState>(QString::fromLatin1(text))) << text;

    QJsonObject holder;
    JsonWrite::put(holder, QStringLiteral("state"), PermissionState::denied);
    EXPECT_EQ(holder.value(QStringLiteral("state")), QJsonValue(QStringLiteral("denied")));
    EXPECT_EQ(JsonReader(holder, QStringLiteral("Test")).enumValue<PermissionState>(QStringLiteral("state")),
              PermissionState::denied);
    holder.insert(QStringLiteral("state"), QStringLiteral("Denied"));
    EXPECT_THROW(
        JsonReader(holder, QStringLiteral("Test")).enumValue<PermissionState>(QStringLiteral("state")),
        DecodeError);
}

} // namespace
