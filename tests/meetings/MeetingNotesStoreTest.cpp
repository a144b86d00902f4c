#include "meetings/MeetingNotesStore.h"

#include "core/Uuid.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kFile = QStringLiteral("meetings.json");

QUuid uuid(int n) {
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

MeetingRecord meeting(int n, const char* startedAt,
                      MeetingRecord::Status status = MeetingRecord::Status::done) {
    MeetingRecord m;
    m.id = uuid(n);
    m.vovName = QStringLiteral("Zoom");
    m.startedAt = at(startedAt);
    m.status = status;
    m.captureTarget = QStringLiteral("zoom");
    return m;
}

// One record object as a file would hold it; `edit` changes it before it is written.
QJsonObject recordObject(int n) {
    return QJsonObject{{"id", uuidText(uuid(n))},
                       {"vovName", "Zoom"},
                       {"windowTitle", "Standup"},
                       {"finalNotes", "## Notes"},
                       {"startedAt", "2025-03-01T10:00:00Z"},
                       {"durationSeconds", 600},
                       {"status", "done"},
                       {"chunkNotes", QJsonArray{QJsonObject{{"index", 0},
                                                             {"startSeconds", 0},
                                                             {"endSeconds", 600.5},
                                                             {"text", "## Topics"},
                                                             {"failed", false}}}},
                       {"captureTarget", "youtube"}};
}

QByteArray fileOf(const QList<QJsonObject>& records) {
    QJsonArray array;
    for (const QJsonObject& o : records)
        array.append(o);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QList<int> numbers(const QList<MeetingRecord>& records) {
    QList<int> out;
    for (const MeetingRecord& m : records)
        out << m.id.toString(QUuid::WithoutBraces).right(12).toInt();
    return out;
}

QJsonArray writtenArray(const TempDataDir& dir) {
    return QJsonDocument::fromJson(dir.read(kFile)).array();
}

} // namespace

TEST(MeetingRecordTest, FileFormIsExact) {
    TempDataDir dir;
    MeetingRecord m = meeting(1, "2025-03-01T10:00:00Z");
    m.windowTitle = QStringLiteral("Weekly sync / planning");
    m.durationSeconds = 3600;
    m.chunkNotes = {ChunkNote{0, 0, 1200, QStringLiteral("## Topics"), false},
                    ChunkNote{1, 1170, 2370.5, QString(), true}};
    m.finalNotes = QStringLiteral("Notes");
    {
        MeetingNotesStore store(dir.path());
        store.save(m);
    }
    EXPECT_EQ(QString::fromUtf8(dir.read(kFile)), QStringLiteral(R"([
    {
        "captureTarget": "zoom",
        "chunkNotes": [
            {
                "endSeconds": 1200,
                "failed": false,
                "index": 0,
                "startSeconds": 0,
                "text": "## Topics"
            },
            {
                "endSeconds": 2370.5,
                "failed": true,
                "index": 1,
                "startSeconds": 1170,
                "text": ""
            }
        ],
        "durationSeconds": 3600,
        "finalNotes": "Notes",
        "id": "00000000-0000-4000-8000-000000000001",
        "startedAt": "2025-03-01T10:00:00Z",
        "status": "done",
        "vovName": "Zoom",
        "windowTitle": "Weekly sync \/ planning"
    }
]
)"));
    MeetingNotesStore reloaded(dir.path());
    ASSERT_EQ(reloaded.records().size(), 1);
    EXPECT_EQ(reloaded.records().first(), m);
}

TEST(MeetingRecordTest, ReadingFromFile) {
    struct Case {
        const char* label;
        std::function<void(QJsonObject&)> edit;
        std::function<void(const MeetingRecord&)> check; // empty: the file is set aside
    };
    const auto remove = [](const char* key) {
        return [key](QJsonObject& o) { o.remove(QLatin1String(key)); };
    };
    const auto set = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); };
    };
    const Case cases[] = {
        {"complete", [](QJsonObject&) {},
         [](const MeetingRecord& m) {
             EXPECT_EQ(m.windowTitle, "Standup");
             EXPECT_EQ(m.finalNotes, "## Notes");
             EXPECT_EQ(m.captureTarget, "youtube");
             EXPECT_EQ(m.status, MeetingRecord::Status::done);
             EXPECT_EQ(m.durationSeconds, 600);
             EXPECT_EQ(m.chunkNotes, (QList<ChunkNote>{{0, 0, 600.5, QStringLiteral("## Topics"), false}}));
         }},
        {"no captureTarget reads as a meeting-app recording", remove("captureTarget"),
         [](const MeetingRecord& m) { EXPECT_EQ(m.captureTarget, "zoom"); }},
        {"windowTitle and finalNotes absent",
         [](QJsonObject& o) {
             o.remove("windowTitle");
             o.remove("finalNotes");
         },
         [](const MeetingRecord& m) {
             EXPECT_FALSE(m.windowTitle);
             EXPECT_FALSE(m.finalNotes);
         }},
        {"windowTitle and finalNotes null",
         [](QJsonObject& o) {
             o.insert("windowTitle", QJsonValue::Null);
             o.insert("finalNotes", QJsonValue::Null);
         },
         [](const MeetingRecord& m) {
             EXPECT_FALSE(m.windowTitle);
             EXPECT_FALSE(m.finalNotes);
         }},
        {"status paused", set("status", "paused"), {}},
        {"vovName missing", remove("vovName"), {}},
        {"chunkNotes missing", remove("chunkNotes"), {}},
        {"durationSeconds fractional", set("durationSeconds", 1.5), {}},
        {"startedAt not a date", set("startedAt", "yesterday"), {}},
        {"chunk note without failed",
         [](QJsonObject& o) {
             QJsonObject note = o["chunkNotes"].toArray().first().toObject();
             note.remove("failed");
             o.insert("chunkNotes", QJsonArray{note});
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDataDir dir;
        LogCapture log;
        QJsonObject edited = recordObject(2);
        c.edit(edited);
        const QByteArray bytes = fileOf({recordObject(1), edited});
        dir.write(kFile, bytes);
        MeetingNotesStore store(dir.path());
        if (c.check) {
            ASSERT_EQ(store.records().size(), 2);
            c.check(store.records()[1]);
            // Written back, the absent optionals stay absent rather than null.
            store.save(store.records()[1]);
            const QJsonObject written = writtenArray(dir)[1].toObject();
            EXPECT_EQ(written.contains("windowTitle"), bool(store.records()[1].windowTitle));
            EXPECT_EQ(written.contains("finalNotes"), bool(store.records()[1].finalNotes));
            EXPECT_TRUE(written.contains("captureTarget"));
        } else {
            // One bad record costs the whole file, which is kept aside.
            EXPECT_TRUE(store.records().isEmpty());
            EXPECT_FALSE(dir.exists(kFile));
            const QStringList entries = dir.entries();
            ASSERT_EQ(entries.size(), 1);
            EXPECT_TRUE(entries.first().startsWith("meetings.json.corrupt-"));
            EXPECT_EQ(dir.read(entries.first()), bytes);
            EXPECT_EQ(log.count(QStringLiteral("rurez: corrupt store meetings.json")), 1);
        }
    }
}

TEST(MeetingNotesStoreTest, SaveListGetRemove) {
    TempDataDir dir;
    MeetingNotesStore store(dir.path());
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_FALSE(dir.exists(kFile)); // nothing written by construction

    store.save(meeting(1, "2025-03-01T10:00:00Z"));
    store.save(meeting(2, "2025-03-01T12:00:00Z"));
    store.save(meeting(3, "2025-03-01T11:00:00Z"));
    store.save(meeting(4, "2025-03-01T11:00:00Z"));
    EXPECT_EQ(numbers(store.list()), (QList<int>{2, 3, 4, 1}));

    // An upsert keeps the record's place; a later start than its neighbour does not reorder the file.
    MeetingRecord changed = meeting(3, "2025-03-01T11:00:00Z", MeetingRecord::Status::failed);
    changed.finalNotes = QStringLiteral("x");
    store.save(changed);
    EXPECT_EQ(numbers(store.records()), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(numbers(store.list()), (QList<int>{2, 3, 4, 1}));
    EXPECT_EQ(store.get(uuid(3)), changed);
    EXPECT_FALSE(store.get(uuid(9)));
    EXPECT_EQ(writtenArray(dir).size(), 4);
    EXPECT_EQ(writtenArray(dir)[2].toObject()["status"], "failed");

    // Removing an unknown id leaves the file alone; the store never re-reads it.
    dir.write(kFile, "sentinel");
    store.remove(uuid(9));
    EXPECT_EQ(dir.read(kFile), "sentinel");
    store.remove(uuid(2));
    EXPECT_EQ(numbers(store.records()), (QList<int>{1, 3, 4}));
    EXPECT_EQ(writtenArray(dir).size(), 3);

    MeetingNotesStore reloaded(dir.path());
    EXPECT_EQ(reloaded.records(), store.records());
}

TEST(MeetingNotesStoreTest, DeleteAllWritesAnEmptyListEvenWhenEmpty) {
    TempDataDir dir;
    MeetingNotesStore store(dir.path());
    store.deleteAll();
    ASSERT_TRUE(dir.exists(kFile));
    EXPECT_EQ(QJsonDocument::fromJson(dir.read(kFile)), QJsonDocument(QJsonArray()));

    store.save(meeting(1, "2025-03-01T10:00:00Z"));
    store.deleteAll();
    EXPECT_TRUE(store.records().isEmpty());
    EXPECT_TRUE(writtenArray(dir).isEmpty());
}

TEST(MeetingNotesStoreTest, MemoryOnlyStoreKeepsRecordsWithoutAFile) {
    MeetingNotesStore store(std::nullopt);
    store.save(meeting(1, "2025-03-01T10:00:00Z"));
    store.save(meeting(2, "2025-03-01T12:00:00Z"));
    store.remove(uuid(1));
    EXPECT_EQ(numbers(store.list()), (QList<int>{2}));
    store.deleteAll();
    EXPECT_TRUE(store.list().isEmpty());
}

TEST(MeetingNotesStoreTest, FailedWriteIsLoggedAndTheListKept) {
    TempDataDir dir;
    LogCapture log;
    dir.write(QStringLiteral("blocker"), "a file where the folder should be");
    MeetingNotesStore store(dir.file(QStringLiteral("blocker")));
    store.save(meeting(1, "2025-03-01T10:00:00Z"));
    EXPECT_EQ(numbers(store.records()), (QList<int>{1}));
    EXPECT_EQ(log.count(QStringLiteral("rurez: failed to persist meetings: ")), 1);
}

TEST(MeetingNotesStoreTest, MeetingsCutOffByAQuitBecomeFailedAtStartUp) {
    TempDataDir dir;
    LogCapture log;
    QJsonObject recording = recordObject(1);
    recording.insert("status", "recording");
    recording.insert("durationSeconds", 0);
    QJsonObject processing = recordObject(2);
    processing.insert("status", "processing");
    dir.write(kFile, fileOf({recording, processing, recordObject(3)}));

    MeetingNotesStore store(dir.path());
    ASSERT_EQ(store.records().size(), 3);
    for (const MeetingRecord& m : store.records())
        EXPECT_EQ(m.status, m.id == uuid(3) ? MeetingRecord::Status::done : MeetingRecord::Status::failed);
    EXPECT_EQ(store.records()[0].chunkNotes.size(), 1); // the notes made before the cut stay
    EXPECT_EQ(store.records()[0].durationSeconds, 0);
    EXPECT_EQ(log.count(QStringLiteral("rurez: note-taker: meeting 00000000-0000-4000-8000-000000000001 was "
                                       "interrupted while recording; marked failed")),
              1);
    EXPECT_EQ(log.count(QStringLiteral("meeting 00000000-0000-4000-8000-000000000002 was interrupted while "
                                       "processing")),
              1);
    EXPECT_EQ(log.lines().size(), 2);

    // Written once, with no key added.
    const QJsonArray written = writtenArray(dir);
    EXPECT_EQ(written[0].toObject()["status"], "failed");
    EXPECT_EQ(written[0].toObject().keys(), recording.keys());

    // A file with nothing to mend is left as it is.
    const QByteArray settled = fileOf({recordObject(3)});
    dir.write(kFile, settled);
    MeetingNotesStore again(dir.path());
    EXPECT_EQ(dir.read(kFile), settled);
}
