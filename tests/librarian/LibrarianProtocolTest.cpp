#include "LibrarianFixture.h"

#include "core/Json.h"
#include "librarian/LibrarianSchemas.h"
#include "llm/Prompts.h"

#include <functional>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

class LibrarianProtocolTest : public LibrarianFixture {
protected:
    // A memory at the hard cap (one "Misc" section of 39,997 characters), where a cleanup always
    // runs, stated by the user so that no cleanup archives it.
    void openWithFullMemory() { open({memoryNote(1, QString(39990, u'm'), MemorySource::explicitUser)}); }

    MeetingRecord meeting(std::optional<QString> notes = QStringLiteral("  ## Budget\n- agreed  \n")) {
        MeetingRecord record;
        record.id = noteID(77);
        record.vovName = QStringLiteral("Zoom");
        record.startedAt = at("2026-03-10T08:00:00Z");
        record.durationSeconds = 125;
        record.status = MeetingRecord::Status::done;
        record.finalNotes = notes;
        return record;
    }
};

struct JobCase {
    const char* name;
    std::function<void()> run;
    const char* schemaName;
    const JSONValue::Object& (*schema)();
    int tokenFactor;
    const char* failureLog;
};

} // namespace

TEST_F(LibrarianProtocolTest, EachJobSendsOneUserMessageUnderItsSchema) {
    const JobCase cases[] = {
        {"extraction", [this] { extract(); }, "librarian_extraction", &LibrarianSchemas::extraction, 1,
         "rurez: librarian extraction failed: "},
        {"meeting notes", [this] { runTask(service->ingestMeetingNotes(meeting())); },
         "meeting_notes_extraction", &LibrarianSchemas::extraction, 1,
         "rurez: librarian meeting-notes ingestion failed: "},
        {"cleanup", [this] { runTask(service->cleanupIfNeeded()); }, "memory_cleanup",
         &LibrarianSchemas::cleanup, 3, "rurez: librarian cleanup failed: "},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        openWithFullMemory();
        ASSERT_EQ(memory->residentTokenEstimate(), 10000);
        const qsizetype before = server.requests().size();
        answer(QStringLiteral("{}"));
        c.run();
        ASSERT_EQ(server.requests().size(), before + 1);
        const QJsonObject body = lastBody();
        const QJsonArray messages = body[QStringLiteral("messages")].toArray();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0][QStringLiteral("role")], QStringLiteral("user"));
        EXPECT_EQ(body[QStringLiteral("max_tokens")].toInteger(), 1200 * c.tokenFactor);
        EXPECT_DOUBLE_EQ(body[QStringLiteral("temperature")].toDouble(), 0.2);
        const QJsonObject format = body[QStringLiteral("response_format")].toObject();
        EXPECT_EQ(format[QStringLiteral("type")], QStringLiteral("json_schema"));
        const QJsonObject schema = format[QStringLiteral("json_schema")].toObject();
        EXPECT_EQ(schema[QStringLiteral("name")], QString::fromLatin1(c.schemaName));
        EXPECT_EQ(schema[QStringLiteral("strict")], true);
        EXPECT_EQ(JSONValue::fromJson(schema[QStringLiteral("schema")]), JSONValue(c.schema()));

        // A transport or server failure is the job's failure, logged under its own words.
        server.replyStatus(503, "busy");
        log.clear();
        clock.advance(60);
        const std::optional<QDateTime> ranAt = service->lastRunAt();
        c.run();
        EXPECT_EQ(server.requests().size(), before + 2) << "no retry after a 5xx";
        EXPECT_EQ(service->lastError(), QStringLiteral("API error 503: busy"));
        EXPECT_EQ(log.lines(),
                  QStringList{QString::fromLatin1(c.failureLog) + QStringLiteral("API error 503: busy")});
        EXPECT_EQ(service->lastRunAt(), ranAt);
    }
}

TEST_F(LibrarianProtocolTest, ARejectedSchemaIsAskedOnceMoreWithPlainJSON) {
    struct Case {
        QList<int> statuses; // answered before the good reply (none after a final failure)
        bool answered;       // whether the good reply follows
        int requests;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {{400}, true, 2, std::nullopt},
        {{422}, true, 2, std::nullopt},
        {{499}, true, 2, std::nullopt},
        {{400, 422}, false, 2, QStringLiteral("API error 422: no")}, // the retry is never retried
        {{500}, false, 1, QStringLiteral("API error 500: no")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statuses.first());
        open();
        const qsizetype before = server.requests().size();
        const UsageCounter::Snapshot usageBefore = usage.snapshot();
        for (const int status : c.statuses)
            server.replyStatus(status, "no");
        if (c.answered)
            answer(QStringLiteral("{}"));
        log.clear();
        const LibrarianExtractionResult result = extract();

        const QList<RecordedRequest> requests = server.requests().mid(before);
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(service->lastError(), c.error);
        EXPECT_EQ(result.succeeded, !c.error);
        if (c.requests == 2) {
            const QJsonObject first = requests[0].json().toObject();
            const QJsonObject second = requests[1].json().toObject();
            EXPECT_EQ(second[QStringLiteral("response_format")].toObject(),
                      (QJsonObject{{QStringLiteral("type"), QStringLiteral("json_object")}}));
            EXPECT_EQ(second[QStringLiteral("messages")], first[QStringLiteral("messages")]);
            EXPECT_EQ(second[QStringLiteral("max_tokens")], first[QStringLiteral("max_tokens")]);
            EXPECT_EQ(second[QStringLiteral("temperature")], first[QStringLiteral("temperature")]);
            EXPECT_TRUE(log.contains(QStringLiteral("rurez: librarian: json_schema rejected (HTTP %1); "
                                                    "retrying with json_object")
                                         .arg(c.statuses.first())));
        }
        // Usage is counted once, for the reply that came, and never for a failure.
        const UsageCounter::Snapshot counted = usage.snapshot();
        EXPECT_EQ(counted.librarianCalls - usageBefore.librarianCalls, c.answered ? 1 : 0);
        EXPECT_EQ(counted.librarianPromptTokens - usageBefore.librarianPromptTokens,
                  c.answered ? kPromptTokens : 0);
        EXPECT_EQ(counted.librarianCompletionTokens - usageBefore.librarianCompletionTokens,
                  c.answered ? kCompletionTokens : 0);
    }
    EXPECT_EQ(UsageCounter(dir.path()).snapshot(), usage.snapshot()) << "the counter saved its file";
}

TEST_F(LibrarianProtocolTest, ATransportFailureIsNotRetried) {
    open();
    provider = std::make_shared<OpenAICompatibleProvider>(provider->configuration(), &network,
                                                          std::chrono::milliseconds(300));
    server.reply(ScriptedResponse::silent());
    const LibrarianExtractionResult result = extract();
    EXPECT_EQ(result, LibrarianExtractionResult());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(service->lastError(), QStringLiteral("The request timed out."));
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("rurez: librarian extraction failed: The request timed out.")});
    EXPECT_EQ(usage.snapshot().librarianCalls, 0);
}

TEST_F(LibrarianProtocolTest, StatusFollowsTheLastRun) {
    open();
    server.replyStatus(500, "down");
    extract();
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 500: down"));
    EXPECT_FALSE(service->lastRunAt());

    clock.advance(90);
    answer(QStringLiteral("{}"));
    EXPECT_EQ(extract(), (LibrarianExtractionResult{0, 0, 0, 0, true}));
    EXPECT_EQ(service->lastRunAt(), clock.now());
    EXPECT_FALSE(service->lastError());
    EXPECT_FALSE(service->lastCleanupAt()) << "only a cleanup sets it";
}

TEST_F(LibrarianProtocolTest, WithoutAProviderNoJobDoesAnything) {
    openWithFullMemory();
    // As built, before the coordinator configures it.
    LibrarianService unconfigured(*memory, clock);
    EXPECT_EQ(runTask(unconfigured.extractAfterTurn({}, QString(), {}, {})), LibrarianExtractionResult());
    EXPECT_EQ(runTask(unconfigured.ingestMeetingNotes(meeting())), LibrarianExtractionResult());
    runTask(unconfigured.cleanupIfNeeded());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(unconfigured.lastRunAt());
    EXPECT_FALSE(unconfigured.lastError());
    EXPECT_FALSE(memory->data().lastCleanupAt) << "a cleanup without a model records no run";

    // The defaults it starts from.
    const LibrarianModelConfig config = LibrarianCollaborators::defaultConfig();
    EXPECT_EQ(config.baseURL, QStringLiteral("https://api.deepinfra.com/v1/openai"));
    EXPECT_EQ(config.modelID, QStringLiteral("deepseek-ai/DeepSeek-V4-Flash"));
    EXPECT_EQ(config.temperature, 0.2);
    EXPECT_EQ(config.maxOutputTokens, 1200);
}

TEST_F(LibrarianProtocolTest, ExtractionPromptCarriesTheWindowMemoryAndSizeSwitch) {
    const QList<ChatMessage> window{
        ChatMessage(noteID(1), ChatMessage::Role::user, QStringLiteral("I start at the bakery on Monday"),
                    at("2026-03-10T08:05:09Z"), false),
        ChatMessage(noteID(2), ChatMessage::Role::assistant, QStringLiteral("Congratulations!"),
                    at("2026-03-10T08:05:30Z"), false),
        ChatMessage(noteID(3), ChatMessage::Role::system, QStringLiteral("(reminder set)"),
                    at("2026-03-10T08:06:00Z"), false),
    };
    const QString windowText = QStringLiteral("[2026-03-10T08:05:09Z] user: I start at the bakery on Monday\n"
                                              "[2026-03-10T08:05:30Z] assistant: Congratulations!\n"
                                              "[2026-03-10T08:06:00Z] system: (reminder set)");
    EXPECT_EQ(LibrarianService::windowText(window), windowText);

    // 23,996 characters of resident memory estimate 5,999 tokens; one more character makes 6,000.
    for (const int characters : {23996, 23997}) {
        open({memoryNote(1, QString(characters - 7, u'x'))});
        const QString existing = memory->residentMemory(MemoryStore::kHardCapTokens);
        ASSERT_EQ(existing.size(), characters);
        answer(QStringLiteral("{}"));
        runTask(service->extractAfterTurn(window, QStringLiteral("Writing a CV"),
                                          {QStringLiteral("people"), QStringLiteral("routines")},
                                          {AssistantRole::tutor}));
        EXPECT_EQ(promptOf(lastBody()),
                  Prompts::extraction(
                      windowText, QStringLiteral("Writing a CV"), existing, characters == 23996,
                      {QStringLiteral("people"), QStringLiteral("routines")}, {AssistantRole::tutor}))
            << characters;
    }

    // An empty window is sent all the same.
    open();
    answer(QStringLiteral("{}"));
    EXPECT_TRUE(extract().succeeded);
    EXPECT_EQ(promptOf(lastBody()), Prompts::extraction(QString(), QStringLiteral("At the desk"), QString(),
                                                        true, {QStringLiteral("people")}, {}));
}

TEST(LibrarianJSONTest, ExtractJSONObjectCutsTheFirstBalancedObject) {
    struct Case {
        const char* text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {R"(Here you go: {"a": {"b": [1, {"c": 2}]}} hope it helps {"d": 3})",
         QStringLiteral(R"({"a": {"b": [1, {"c": 2}]}})")},
        {"no object here", std::nullopt},
        {R"(a stray } first {"a": 1})", QStringLiteral(R"({"a": 1})")},
        {R"({"a": {"b": 1})", std::nullopt},
        // Braces and quotes inside strings are text.
        {R"({"text": "uses } and { in notes"} tail)", QStringLiteral(R"({"text": "uses } and { in notes"})")},
        {R"({"text": "a \"quoted } brace\" and \\"} x)",
         QStringLiteral(R"({"text": "a \"quoted } brace\" and \\"})")},
        {"{\"emoji\": \"\U0001F600}\"}", QStringLiteral("{\"emoji\": \"\U0001F600}\"}")},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibrarianService::extractJSONObject(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(LibrarianJSONTest, SchemasHoldTheirShape) {
    const JSONValue extraction(LibrarianSchemas::extraction());
    EXPECT_EQ(extraction[QStringLiteral("additionalProperties")], JSONValue(false));
    EXPECT_TRUE(extraction[QStringLiteral("required")].isNull());
    const auto required = [](const JSONValue& schema, const char* list) {
        return schema[QStringLiteral("properties")][QString::fromLatin1(list)][QStringLiteral("items")]
                     [QStringLiteral("required")];
    };
    EXPECT_EQ(required(extraction, "notes"), JSONValue(JSONValue::Array{"text"}));
    EXPECT_EQ(required(extraction, "referenceItems"),
              JSONValue(JSONValue::Array{"path", "title", "summary"}));
    EXPECT_EQ(required(extraction, "proposedSections"), JSONValue(JSONValue::Array{"path", "title"}));
    const JSONValue cleanup(LibrarianSchemas::cleanup());
    EXPECT_EQ(cleanup[QStringLiteral("required")], JSONValue(JSONValue::Array{"notes"}));
    EXPECT_EQ(required(cleanup, "patterns"), JSONValue(JSONValue::Array{"text"}));
    EXPECT_EQ(JSONValue(LibrarianSchemas::dailyCloseout())[QStringLiteral("properties")][QStringLiteral(
                  "unfinishedIntent")][QStringLiteral("items")][QStringLiteral("required")],
              JSONValue(JSONValue::Array{"text"}));
    EXPECT_EQ(JSONValue(LibrarianSchemas::weeklyRollup())[QStringLiteral("properties")].toObject().size(),
              3u);

    // A schema text that does not parse is sent as a bare object schema.
    const JSONValue::Object bare{{QStringLiteral("type"), JSONValue("object")}};
    EXPECT_EQ(LibrarianSchemas::parse("{not json"), bare);
    EXPECT_EQ(LibrarianSchemas::parse("[1]"), bare);
}

TEST_F(LibrarianProtocolTest, AServiceThatGoesMidRequestEndsItsJobsQuietly) {
    openWithFullMemory();
    const QString late = QStringLiteral(R"({"notes": [{"text": "Too late"}]})");
    for (int i = 0; i < 2; ++i)
        server.replyStream(
            SseTranscript().pause(100).text(late).usage(kPromptTokens, kCompletionTokens).done());
    QCoro::Task<LibrarianExtractionResult> extraction = service->extractAfterTurn({}, QString(), {}, {});
    QCoro::Task<void> cleanup = service->cleanupIfNeeded();
    const MemoryStoreData before = memory->data();
    service.reset();
    EXPECT_EQ(runTask(std::move(extraction)), LibrarianExtractionResult());
    runTask(std::move(cleanup));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(memory->data(), before);
    EXPECT_TRUE(log.lines().isEmpty());
}
