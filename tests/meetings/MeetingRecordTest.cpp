#include "meetings/MeetingRecord.h"

#include "core/Error.h"
#include "records/JSONFileStore.h"

#include "support/FakeClock.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

MeetingRecord meeting() {
    MeetingRecord m;
    m.id = QUuid::fromString(QStringLiteral("6F1C2B8E-0D4A-4E55-9A7B-3C2D1E0F9A8B"));
    m.vovName = QStringLiteral("Zoom");
    m.windowTitle = QStringLiteral("Weekly sync");
    m.startedAt = at("2026-03-10T09:00:00Z");
    m.durationSeconds = 1830;
    m.status = MeetingRecord::Status::done;
    m.chunkNotes = {ChunkNote{0, 0, 1200, QStringLiteral("## Budget\n- agreed"), false},
                    ChunkNote{1, 1170, 1830, QString(), true}};
    m.finalNotes = QStringLiteral("## Summary\n- budget agreed");
    m.captureTarget = QStringLiteral("youtube");
    return m;
}

QJsonObject objectOf(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(MeetingRecordTest, RoundTripsThroughMeetingsFile) {
    TempDataDir dir;
    const JSONFileStore store(dir.file(QStringLiteral("meetings.json")));
    const QList<MeetingRecord> records{meeting()};
    store.save(records);
    EXPECT_EQ(store.load<QList<MeetingRecord>>(), records);
    const QJsonObject written = records.first().toJson().toObject();
    EXPECT_EQ(written.value(QStringLiteral("status")), QStringLiteral("done"));
    EXPECT_EQ(written.value(QStringLiteral("startedAt")), QStringLiteral("2026-03-10T09:00:00Z"));
}

TEST(MeetingRecordTest, OptionalKeysAndTheCaptureTargetDefault) {
    // A record from before the capture target existed, its optional texts absent or null.
    const MeetingRecord old = MeetingRecord::fromJson(objectOf(R"({
        "id": "6F1C2B8E-0D4A-4E55-9A7B-3C2D1E0F9A8B", "vovName": "Zoom", "windowTitle": null,
        "startedAt": "2026-03-10T09:00:00Z", "durationSeconds": 0, "status": "recording",
        "chunkNotes": []})"));
    EXPECT_EQ(old.captureTarget, QStringLiteral("zoom"));
    EXPECT_FALSE(old.windowTitle);
    EXPECT_FALSE(old.finalNotes);
    const QJsonObject written = old.toJson().toObject();
    EXPECT_FALSE(written.contains(QStringLiteral("windowTitle")));
    EXPECT_FALSE(written.contains(QStringLiteral("finalNotes")));
    EXPECT_EQ(written.value(QStringLiteral("captureTarget")), QStringLiteral("zoom"));
}

TEST(MeetingRecordTest, StrictKeysFailTheRecord) {
    const QJsonObject good = meeting().toJson().toObject();
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        return o;
    };
    QJsonObject chunkWithoutFailed = good;
    QJsonArray chunks = good.value(QStringLiteral("chunkNotes")).toArray();
    QJsonObject chunk = chunks.first().toObject();
    chunk.remove(QStringLiteral("failed"));
    chunks[0] = chunk;
    chunkWithoutFailed.insert(QStringLiteral("chunkNotes"), chunks);

    const QJsonObject bad[] = {
        with(QStringLiteral("status"), QStringLiteral("paused")),
        with(QStringLiteral("durationSeconds"), QJsonValue::Undefined),
        with(QStringLiteral("chunkNotes"), QJsonValue::Undefined),
        with(QStringLiteral("vovName"), 3),
        chunkWithoutFailed,
    };
    for (const QJsonObject& record : bad)
        EXPECT_THROW(MeetingRecord::fromJson(record), DecodeError)
            << QJsonDocument(record).toJson().toStdString();
}
