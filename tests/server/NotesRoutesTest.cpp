#include "LaneHelpers.h"

#include "server/storage/ModelUsageStore.h"

#include "support/QtPrinters.h"
#include "support/TestBrowser.h"

#include "meetings/AudioChunker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

// A tone as the meeting chunker writes it: mono M4A at 16 kHz.
QByteArray toneM4A(double seconds) {
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    return AudioChunker::encodeM4A(samples, 16000);
}

struct AudioFacts {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = 0;
    double seconds = 0;
};

// What FFmpeg finds in a file of these bytes.
AudioFacts probe(const QByteArray& bytes, const char* suffix) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("audio.") + QString::fromLatin1(suffix));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    file.close();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return {};
    AudioFacts facts;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        facts.codec = format->streams[0]->codecpar->codec_id;
        facts.channels = format->streams[0]->codecpar->ch_layout.nb_channels;
        facts.seconds = double(format->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&format);
    return facts;
}

QJsonObject textPart(const QString& text) {
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}
QJsonObject imagePart(const QByteArray& jpeg) {
    return {{QStringLiteral("type"), QStringLiteral("image")},
            {QStringLiteral("data"), QString::fromLatin1(jpeg.toBase64())}};
}
QJsonObject audioPart(const QByteArray& m4a) {
    return {{QStringLiteral("type"), QStringLiteral("audio")},
            {QStringLiteral("data"), QString::fromLatin1(m4a.toBase64())},
            {QStringLiteral("mimeType"), QStringLiteral("audio/m4a")}};
}

const QJsonObject kSchema{{QStringLiteral("type"), QStringLiteral("object")},
                          {QStringLiteral("required"), QJsonArray{QStringLiteral("topics")}}};

QJsonObject notesRequest(const QString& kind, double minutes, const QJsonArray& parts) {
    return {{QStringLiteral("kind"), kind},
            {QStringLiteral("audioMinutes"), minutes},
            {QStringLiteral("systemPrompt"), QStringLiteral("Take notes of this meeting.")},
            {QStringLiteral("parts"), parts},
            {QStringLiteral("responseSchema"), kSchema}};
}

ScriptedResponse modelReply(const QString& text) {
    return ScriptedResponse::withJson(
        200, QJsonObject{
                 {QStringLiteral("choices"),
                  QJsonArray{QJsonObject{{QStringLiteral("message"),
                                          QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                      {QStringLiteral("content"), text}}}}}},
                 {QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 900},
                                                       {QStringLiteral("completion_tokens"), 40}}}});
}

class NotesRoutesTest : public ::testing::Test {
protected:
    NotesRoutesTest()
        : backend(withUpstream(upstream, [](server::ModelUpstreamConfig& m) { m.weeklyAudioMinutes = 60; })) {
    }

    TestBrowser::Page post(const QByteArray& body, const QString& bearer,
                           std::optional<QByteArray> offset = "120") {
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (!bearer.isEmpty())
            headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + bearer.toUtf8())));
        if (offset)
            headers.append(qMakePair(QByteArray("X-Tarvo-TZ-Offset"), *offset));
        return browser.send("POST", backend.url(QStringLiteral("/notes/completions")), body, headers);
    }
    TestBrowser::Page post(const QJsonObject& request, const QString& bearer,
                           std::optional<QByteArray> offset = "120") {
        return post(QJsonDocument(request).toJson(QJsonDocument::Compact), bearer, std::move(offset));
    }

    FakeModelServer upstream;
    BackendServer backend;
    QString token = signedInToken(backend);
    TestBrowser browser;
};

TEST_F(NotesRoutesTest, AChunkGoesUpAsOneRequestWithItsAudioAsMonoMp3) {
    QByteArray frame(2 * 1024 * 1024, Qt::Uninitialized);
    for (char& byte : frame)
        byte = char(QRandomGenerator::global()->bounded(256));
    const QJsonArray parts{textPart(QStringLiteral("Chunk 1 of 3")), imagePart(frame),
                           audioPart(toneM4A(2.0))};
    upstream.reply(modelReply(QStringLiteral("{\"topics\":[]}")));

    const TestBrowser::Page page = post(notesRequest(QStringLiteral("chunk"), 2.0 / 60, parts), token);
    ASSERT_EQ(page.status, 200) << page.body.left(300).toStdString();
    EXPECT_EQ(page.json(),
              QJsonObject({{QStringLiteral("text"), QStringLiteral("{\"topics\":[]}")},
                           {QStringLiteral("usage"), QJsonObject{{QStringLiteral("inputTokens"), 900},
                                                                 {QStringLiteral("outputTokens"), 40}}}}));

    const RecordedRequest sent = upstream.lastRequest();
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer operator-key"));
    EXPECT_FALSE(sent.body.contains(token.toUtf8()));
    const QJsonObject body = upstream.lastBody();
    EXPECT_EQ(body[QStringLiteral("model")], QStringLiteral("up-notes"));
    EXPECT_EQ(body[QStringLiteral("stream")], false);
    EXPECT_EQ(body[QStringLiteral("response_format")],
              QJsonObject({{QStringLiteral("type"), QStringLiteral("json_schema")},
                           {QStringLiteral("json_schema"),
                            QJsonObject{{QStringLiteral("name"), QStringLiteral("notes")},
                                        {QStringLiteral("schema"), kSchema}}}}));
    const QJsonArray messages = body[QStringLiteral("messages")].toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0],
              QJsonObject({{QStringLiteral("role"), QStringLiteral("system")},
                           {QStringLiteral("content"), QStringLiteral("Take notes of this meeting.")}}));
    const QJsonArray content = messages[1][QStringLiteral("content")].toArray();
    ASSERT_EQ(content.size(), 3);
    EXPECT_EQ(content[0], parts[0]);
    EXPECT_EQ(content[1][QStringLiteral("image_url")][QStringLiteral("url")],
              QString(QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(frame.toBase64())));
    EXPECT_EQ(content[2][QStringLiteral("type")], QStringLiteral("input_audio"));
    EXPECT_EQ(content[2][QStringLiteral("input_audio")][QStringLiteral("format")], QStringLiteral("mp3"));
    const AudioFacts mp3 =
        probe(QByteArray::fromBase64(
                  content[2][QStringLiteral("input_audio")][QStringLiteral("data")].toString().toLatin1()),
              "mp3");
    EXPECT_EQ(mp3.codec, AV_CODEC_ID_MP3);
    EXPECT_EQ(mp3.channels, 1);
    EXPECT_NEAR(mp3.seconds, 2.0, 0.2);

    EXPECT_EQ(usageOf(backend, accountOf(backend, token), QStringLiteral("notes")),
              (QList<qint64>{1, 900, 40}));
}

TEST_F(NotesRoutesTest, TheWeeklyBudgetRefusesExactlyPastItsLimitAndResetsOnSundayAtTheSentOffset) {
    const struct {
        QByteArray offset;
        // The Sunday 00:00 at that offset after the Saturday below, in UTC.
        const char* resetsAt;
    } cases[] = {{"120", "2025-03-08T22:00:00Z"}, {"-210", "2025-03-09T03:30:00Z"}};
    const QJsonArray parts{textPart(QStringLiteral("notes"))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset.toStdString());
        // A Saturday, with the account's budget of 60 minutes unused.
        backend.clock().set(at("2025-03-08T12:00:00Z"));
        const QString account =
            signedInToken(backend, QStringLiteral("budget ") + QString::fromLatin1(c.offset));
        const int before = upstream.http().requestCount();

        upstream.reply(modelReply(QStringLiteral("{}")));
        EXPECT_EQ(post(notesRequest(QStringLiteral("chunk"), 20, parts), account, c.offset).status, 200);
        // A failed request books nothing.
        upstream.replyStatus(500, "model down");
        EXPECT_EQ(post(notesRequest(QStringLiteral("chunk"), 20, parts), account, c.offset).status, 500);
        for (int i = 0; i < 2; ++i) {
            upstream.reply(modelReply(QStringLiteral("{}")));
            EXPECT_EQ(post(notesRequest(QStringLiteral("chunk"), 20, parts), account, c.offset).status, 200);
        }
        // 60 of 60 minutes used: the next minute is refused before anything is sent, a merge is not.
        const TestBrowser::Page refused =
            post(notesRequest(QStringLiteral("chunk"), 0.05, parts), account, c.offset);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.json()[QStringLiteral("error")], QStringLiteral("weekly_audio_budget_exceeded"));
        EXPECT_EQ(upstream.http().requestCount(), before + 4);
        upstream.reply(modelReply(QStringLiteral("{\"notes\":\"# Meeting\"}")));
        EXPECT_EQ(post(notesRequest(QStringLiteral("merge"), 0, parts), account, c.offset).status, 200);

        EXPECT_EQ(
            server::ModelUsageStore::weekStart(backend.clock().now().toSecsSinceEpoch(), c.offset.toInt()),
            at(c.resetsAt).addDays(-7).toSecsSinceEpoch());
        if (backend.config().database.engine == server::DatabaseConfig::Engine::postgres) {
            // The week is told on the database's clock: the bookings moved back to ten seconds after
            // this week's Sunday 00:00 there still count, moved on to ten seconds before it no more.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            const qint64 sinceWeekBegan = now - server::ModelUsageStore::weekStart(now, c.offset.toInt());
            backend.age(sinceWeekBegan - 10);
        } else {
            // On SQLite the week is told on the instance's time of day: ten seconds before the next
            // Sunday 00:00 the bookings still count, ten seconds after it no more.
            backend.clock().set(at(c.resetsAt).addSecs(-10));
        }
        EXPECT_EQ(post(notesRequest(QStringLiteral("chunk"), 20, parts), account, c.offset).status, 429);
        backend.age(20);
        upstream.reply(modelReply(QStringLiteral("{}")));
        EXPECT_EQ(post(notesRequest(QStringLiteral("chunk"), 20, parts), account, c.offset).status, 200);
    }
}

TEST_F(NotesRoutesTest, BadRequestsAreRefusedWithAReasonAndNothingIsSent) {
    const QJsonArray text{textPart(QStringLiteral("notes"))};
    const QJsonObject good = notesRequest(QStringLiteral("chunk"), 20, text);
    const auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject changed = good;
        changed.insert(key, value);
        return QJsonDocument(changed).toJson(QJsonDocument::Compact);
    };
    const auto withPart = [&](const QJsonObject& part) {
        return with(QStringLiteral("parts"), QJsonArray{textPart(QStringLiteral("x")), part});
    };
    QJsonObject wrongMime = audioPart(toneM4A(1));
    wrongMime.insert(QStringLiteral("mimeType"), QStringLiteral("audio/wav"));
    QJsonObject longAudio = audioPart(toneM4A(8));
    const QByteArray goodBody = QJsonDocument(good).toJson(QJsonDocument::Compact);
    const struct {
        const char* what;
        QByteArray body;
        std::optional<QByteArray> offset;
        int status;
    } cases[] = {
        {"no offset", goodBody, std::nullopt, 400},
        {"offset not a number", goodBody, "east", 400},
        {"offset in hours", goodBody, "2.5", 400},
        {"offset past +14:00", goodBody, "841", 400},
        {"offset past -14:00", goodBody, "-841", 400},
        {"not JSON", "{\"kind\": \"chunk\",", "0", 400},
        {"a list", "[]", "0", 400},
        {"unknown kind", with(QStringLiteral("kind"), QStringLiteral("summary")), "0", 400},
        {"negative minutes", with(QStringLiteral("audioMinutes"), -1), "0", 400},
        {"too many minutes", with(QStringLiteral("audioMinutes"), 30.5), "0", 400},
        {"minutes as text", with(QStringLiteral("audioMinutes"), QStringLiteral("20")), "0", 400},
        {"infinite minutes", QByteArray(goodBody).replace("\"audioMinutes\":20", "\"audioMinutes\":1e999"),
         "0", 400},
        {"no schema", with(QStringLiteral("responseSchema"), QStringLiteral("object")), "0", 400},
        {"no parts", with(QStringLiteral("parts"), QJsonArray()), "0", 400},
        {"unknown part type", withPart({{QStringLiteral("type"), QStringLiteral("video")}}), "0", 400},
        {"text part without text", withPart({{QStringLiteral("type"), QStringLiteral("text")}}), "0", 400},
        {"image not Base64",
         withPart({{QStringLiteral("type"), QStringLiteral("image")},
                   {QStringLiteral("data"), QStringLiteral("@@@@")}}),
         "0", 400},
        {"image Base64 cut short",
         withPart({{QStringLiteral("type"), QStringLiteral("image")},
                   {QStringLiteral("data"), QStringLiteral("abcde")}}),
         "0", 400},
        {"audio of another type", withPart(wrongMime), "0", 400},
        {"audio that is no M4A", withPart(audioPart(QByteArray(4000, 'z'))), "0", 400},
        {"audio longer than said",
         with(QStringLiteral("parts"), QJsonArray{audioPart(toneM4A(8))})
             .replace("\"audioMinutes\":20", "\"audioMinutes\":0"),
         "0", 400},
        {"too large", QByteArray(64 * 1024 * 1024 + 1, ' '), "0", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TestBrowser::Page page = post(c.body, token, c.offset);
        EXPECT_EQ(page.status, c.status);
        EXPECT_FALSE(page.reason().isEmpty()) << page.body.left(200).toStdString();
    }
    // Without a session nothing is even read.
    EXPECT_EQ(post(good, QString()).status, 401);
    EXPECT_EQ(post(good, QStringLiteral("not-a-session")).status, 401);
    EXPECT_EQ(upstream.http().requestCount(), 0);
}

TEST(ClassroomRoutesTest, SignedInAppsAreToldTheProxyIsNotAvailableHere) {
    BackendServer backend;
    const QString token = signedInToken(backend);
    TestBrowser browser;
    for (const char* path : {"/classroom/courses", "/classroom/courses/course%2F7/courseWork"}) {
        SCOPED_TRACE(path);
        const QUrl url = backend.url(QString::fromLatin1(path));
        EXPECT_EQ(browser.get(url).status, 401);
        EXPECT_EQ(browser.getWithBearer(url, QStringLiteral("not-a-session")).status, 401);
        const TestBrowser::Page page = browser.getWithBearer(url, token);
        EXPECT_EQ(page.status, 501);
        EXPECT_EQ(page.reason(),
                  QStringLiteral("Classroom through the backend is not available on this server"));
    }
}

} // namespace
