#include "llm/Prompts.h"
#include "notes/ChunkNotesAssembler.h"
#include "notes/NoteTakerSchemas.h"
#include "notes/NoteTakerService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace wobblefen;

namespace {

TEST(ChunkNotesAssemblerTest, TimesAsMinutesAndSeconds) {
    const std::vector<std::pair<double, const char*>> written{
        {0, "00:00"},      {59.9, "00:59"},  {60, "01:00"}, {3599, "59:59"},
        {36000, "600:00"}, {7500, "125:00"}, {-5, "00:00"}, {std::nan(""), "00:00"}};
    for (const auto& [seconds, text] : written)
        EXPECT_EQ(ChunkNotesAssembler::mmss(seconds), QString::fromLatin1(text)) << seconds;

    const std::vector<std::pair<const char*, std::optional<double>>> read{
        {"12:30", 750},  {"1.5:00", 90}, {" \t01:05\t", 65}, {"-1:1e1", -50}, {"90", {}},
        {"1:2:3", {}},   {"12:", {}},    {":30", {}},        {"inf:00", {}},  {"nan:00", {}},
        {"0x10:00", {}}, {"1 :00", {}},  {"\n01:00", {}},
    };
    for (const auto& [text, seconds] : read)
        EXPECT_EQ(ChunkNotesAssembler::parseMMSS(QString::fromLatin1(text)), seconds) << text;
}

TEST(ChunkNotesAssemblerTest, RenderTable) {
    struct Case {
        const char* name;
        const char* reply;
        double chunkStart;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"one topic", R"({"topics":[{"timestamp":"01:05","text":"  Budget review \n"}]})", 1170,
         "## Topics\n- [20:35] Budget review"},
        {"all sections, skipped entries",
         R"(Here you go: {"keyExplanations":[{"timestamp":"00:10","text":"K"}],
            "actionItems":[{"timestamp":"soon","text":"Mail Dana"},{"text":"  "},{"timestamp":"00:01"}],
            "decisions":[{"text":" "}], "topics":null, "extra":5} ```)",
         0, "## Action Items\n- Mail Dana\n\n## Key Explanations\n- [00:10] K"},
        {"all empty", R"({"topics":[],"decisions":[],"actionItems":[],"keyExplanations":[]})", 0, ""},
        {"prose", "\n  Nobody spoke.  \n", 0, "Nobody spoke."},
        {"topics is a string", R"( {"topics":"none"} )", 0, R"({"topics":"none"})"},
        {"null element", R"({"topics":[null]})", 0, R"({"topics":[null]})"},
        {"numeric timestamp", R"({"topics":[{"timestamp":5,"text":"x"}]})", 0,
         R"({"topics":[{"timestamp":5,"text":"x"}]})"},
        {"enormous timestamp", R"({"topics":[{"timestamp":"1e300:00","text":"x"}]})", 0, "## Topics\n- x"},
        {"unbalanced braces", "{\"topics\":[", 0, "{\"topics\":["},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChunkNotesAssembler::render(QString::fromUtf8(c.reply), c.chunkStart),
                  QString::fromUtf8(c.expected))
            << c.name;
}

TEST(ChunkNotesAssemblerTest, MergedNotes) {
    const std::vector<std::pair<const char*, std::optional<QString>>> cases{
        {R"(```json {"notes":"  ## Intro\n- [00:10] Hi "} ```)", QStringLiteral("## Intro\n- [00:10] Hi")},
        {"\n# Notes\n- [01:00] a\n", QStringLiteral("# Notes\n- [01:00] a")},
        {R"({"notes":"  "})", QStringLiteral(R"({"notes":"  "})")},
        {R"({"notes":7})", QStringLiteral(R"({"notes":7})")},
        {" \n\t", std::nullopt},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(NoteTakerService::renderMergedNotes(QString::fromUtf8(reply)), expected) << reply;
}

QJsonObject part(const char* type, std::optional<QString> text, std::optional<QString> data = {},
                 bool audio = false) {
    QJsonObject object{{QStringLiteral("type"), QString::fromLatin1(type)}};
    if (text)
        object.insert(QStringLiteral("text"), *text);
    if (data)
        object.insert(QStringLiteral("data"), *data);
    if (audio)
        object.insert(QStringLiteral("mimeType"), QStringLiteral("audio/m4a"));
    return object;
}

TEST(NoteTakerRequestsTest, ChunkRequestBody) {
    const AudioChunk chunk{1, 1170, 2370, QByteArray("m4a?>")};
    QList<KeptFrame> frames;
    for (int i = 0; i < 25; ++i)
        frames.append(KeptFrame{1170.0 + 61 * i, QByteArray("jpeg") + QByteArray::number(i)});
    const QJsonObject body = NoteTakerService::makeChunkRequest(chunk, frames).toJson();
    EXPECT_EQ(body[QStringLiteral("kind")], QStringLiteral("chunk"));
    EXPECT_EQ(body[QStringLiteral("audioMinutes")], 20.0);
    EXPECT_EQ(body[QStringLiteral("systemPrompt")], Prompts::noteTakerChunk());
    EXPECT_EQ(body[QStringLiteral("responseSchema")], NoteTakerSchemas::chunkNotes());
    const QJsonArray parts = body[QStringLiteral("parts")].toArray();
    ASSERT_EQ(parts.size(), 41);
    EXPECT_EQ(parts[0], part("text", QStringLiteral("Frame at 00:00")));
    EXPECT_EQ(parts[1], part("image", {}, QStringLiteral("anBlZzA=")));
    EXPECT_EQ(parts[38], part("text", QStringLiteral("Frame at 19:19")));
    EXPECT_EQ(parts[40], part("audio", {}, QStringLiteral("bTRhPz4="), true));

    const QJsonArray alone =
        NoteTakerService::makeChunkRequest(chunk, {}).toJson()[QStringLiteral("parts")].toArray();
    EXPECT_EQ(alone, QJsonArray{part("audio", {}, QStringLiteral("bTRhPz4="), true)});

    // The schema as the backend receives it.
    const QJsonObject entry{
        {QStringLiteral("type"), QStringLiteral("array")},
        {QStringLiteral("items"),
         QJsonDocument::fromJson(R"({"type":"object","properties":{"timestamp":{"type":"string"},
                                 "text":{"type":"string"}},"required":["timestamp","text"]})")
             .object()}};
    EXPECT_EQ(
        NoteTakerSchemas::chunkNotes(),
        QJsonObject({{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), QJsonObject{{QStringLiteral("topics"), entry},
                                                                {QStringLiteral("decisions"), entry},
                                                                {QStringLiteral("actionItems"), entry},
                                                                {QStringLiteral("keyExplanations"), entry}}},
                     {QStringLiteral("required"),
                      QJsonArray{QStringLiteral("topics"), QStringLiteral("decisions"),
                                 QStringLiteral("actionItems"), QStringLiteral("keyExplanations")}}}));
    EXPECT_EQ(NoteTakerSchemas::decode("{oops"),
              QJsonObject({{QStringLiteral("type"), QStringLiteral("object")}}));
}

TEST(NoteTakerRequestsTest, MergeRequestBody) {
    const QList<ChunkNote> notes{ChunkNote{0, 0, 1200, QStringLiteral("## Topics\n- [00:10] a"), false},
                                 ChunkNote{1, 1170, 2370, QString(), true}};
    const QJsonObject body = NoteTakerService::makeMergeRequest(notes).toJson();
    EXPECT_EQ(body[QStringLiteral("kind")], QStringLiteral("merge"));
    EXPECT_EQ(body[QStringLiteral("audioMinutes")], 0.0);
    EXPECT_EQ(body[QStringLiteral("systemPrompt")], Prompts::noteTakerMerge());
    EXPECT_EQ(body[QStringLiteral("responseSchema")], NoteTakerSchemas::mergedNotes());
    EXPECT_EQ(
        body[QStringLiteral("parts")],
        QJsonArray(
            {part("text", QStringLiteral("Chunk 1 (00:00\u201320:00):\n## Topics\n- [00:10] a")),
             part("text", QStringLiteral("[chunk 2 (19:30\u201339:30) unavailable \u2014 coverage gap]"))}));
}

TEST(NoteTakerRequestsTest, FramesGoToTheFirstChunkThatCoversThem) {
    QList<KeptFrame> pending{{10, "a"}, {1180, "b"}, {1195, "c"}, {1300, "d"}};
    const QList<KeptFrame> first = NoteTakerService::consumeFrames(pending, 0, 1200);
    EXPECT_EQ(first.size(), 3);
    EXPECT_EQ(NoteTakerService::consumeFrames(pending, 1170, 2370), (QList<KeptFrame>{{1300, "d"}}));
    EXPECT_TRUE(pending.isEmpty());

    QList<KeptFrame> many{{5, "early"}};
    for (int i = 0; i < 30; ++i)
        many.append(KeptFrame{100.0 + i, QByteArray::number(i)});
    many.append(KeptFrame{500, "late"});
    const QList<KeptFrame> taken = NoteTakerService::consumeFrames(many, 50, 400);
    ASSERT_EQ(taken.size(), 20);
    EXPECT_EQ(taken.first().seconds, 100);
    EXPECT_EQ(taken.last().seconds, 119);
    EXPECT_EQ(many, (QList<KeptFrame>{{500, "late"}}));
}

} // namespace
