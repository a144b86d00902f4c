#include "ChatServiceFixture.h"
#include "ChatTestActions.h"
#include "support/RunTask.h"

#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "llm/RurezTools.h"

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

const QString kReminderBlock = QStringLiteral(
    "```rurez-actions\n"
    "{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"rem-1\",\"title\":\"Call mom\"},"
    "{\"type\":\"propose_reminder\",\"proposalId\":\"rem-1\",\"title\":\"Call mum\"}]}\n"
    "```");

SseTranscript plainReply(const QString& text) {
    return SseTranscript().text(text).usage(40, 8).done();
}

int userEntries(const QList<ChatMessage>& messages) {
    return int(std::count_if(messages.begin(), messages.end(),
                             [](const ChatMessage& m) { return m.role == ChatMessage::Role::user; }));
}

using ChatServiceTest = ChatServiceFixture;

TEST_F(ChatServiceTest, SubmittedMessageStreamsACleanPreviewStoresBothMessagesAndReturnsDedupedActions) {
    server.replyStream(SseTranscript()
                           .text(QStringLiteral("Sure — "))
                           .pause()
                           .text(QStringLiteral("I'll remind you.\n```rurez-"))
                           .pause()
                           .text(kReminderBlock.mid(9, 60))
                           .pause()
                           .text(kReminderBlock.mid(69))
                           .usage(120, 30)
                           .done());
    submitAndWait(QStringLiteral("  remind me to call mom \n"));

    ASSERT_FALSE(previews.isEmpty());
    EXPECT_TRUE(previews.contains(QStringLiteral("Sure — I'll remind you.")));
    for (const QString& preview : previews) {
        EXPECT_FALSE(preview.contains(QLatin1String("```"))) << preview.toStdString();
        EXPECT_FALSE(preview.contains(QLatin1String("proposalId"))) << preview.toStdString();
    }
    EXPECT_EQ(service->streamingPreview(), QString());
    EXPECT_FALSE(service->isStreaming());
    EXPECT_EQ(service->lastError(), std::nullopt);

    const QList<ChatMessage> stored = history.messages();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].role, ChatMessage::Role::user);
    EXPECT_EQ(stored[0].text, QStringLiteral("remind me to call mom"));
    EXPECT_EQ(stored[1].role, ChatMessage::Role::assistant);
    EXPECT_EQ(stored[1].text, QStringLiteral("Sure — I'll remind you."));
    EXPECT_EQ(stored[0].sessionID, sessionID);
    EXPECT_EQ(stored[1].sessionID, sessionID);
    EXPECT_EQ(stored[1].timestamp, clock.now());
    EXPECT_FALSE(stored[1].hadImage);
    EXPECT_EQ(service->messages(), stored);

    ASSERT_EQ(delivered.size(), 1);
    ASSERT_EQ(delivered[0].size(), 1);
    EXPECT_EQ(proposalIdOf(delivered[0][0]), QStringLiteral("rem-1"));
    EXPECT_EQ(titleOf(delivered[0][0]), QStringLiteral("Call mom"));
    EXPECT_EQ(turnsCompleted, 1);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kDone}));

    EXPECT_EQ(usage.snapshot().mainPromptTokens, 120);
    EXPECT_EQ(usage.snapshot().mainCompletionTokens, 30);
    EXPECT_EQ(usage.snapshot().chatCalls, 1);

    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = server.lastBody();
    EXPECT_EQ(body[QStringLiteral("max_tokens")], 700);
    EXPECT_EQ(body[QStringLiteral("temperature")], 0.4);
    EXPECT_FALSE(body[QStringLiteral("tools")].toArray().isEmpty());
    const QJsonArray sent = messagesOf(server.lastRequest());
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0][QStringLiteral("role")], QStringLiteral("system"));
    EXPECT_TRUE(textOf(sent[0]).contains(Prompts::nativeActionInstructions()));
    EXPECT_EQ(sent[1][QStringLiteral("role")], QStringLiteral("user"));
    EXPECT_EQ(textOf(sent[1]), QStringLiteral("remind me to call mom"));
}

TEST_F(ChatServiceTest, HttpFailureRetriesOnceWithoutASecondUserMessage) {
    server.replyStatus(500, "boom");
    server.replyStream(plainReply(QStringLiteral("Hello again.")));
    submitAndWait(QStringLiteral("hello"));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("rurez: request failed (API error 500: boom); auto-retrying once")),
              1);
    const QJsonArray retried = messagesOf(server.requests()[1]);
    ASSERT_EQ(retried.size(), 2);
    EXPECT_EQ(textOf(retried[1]), QStringLiteral("hello"));

    const QList<ChatMessage> stored = history.messages();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(userEntries(stored), 1);
    EXPECT_EQ(stored[1].text, QStringLiteral("Hello again."));
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kBusy, kDone}));
    EXPECT_EQ(turnsCompleted, 1);
}

TEST_F(ChatServiceTest, AnErrorSentInsideASuccessfulStreamIsRetriedLikeAFailedStatus) {
    server.replyStream(SseTranscript()
                           .text(QStringLiteral("Half an ans"))
                           .pause()
                           .raw(R"(data: {"error":{"code":429,"message":"Rate limited upstream"}})"
                                "\n\n")
                           .done());
    server.replyStream(plainReply(QStringLiteral("A whole answer.")));
    submitAndWait(QStringLiteral("hello"));

    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral(
                  "rurez: request failed (API error 429: Rate limited upstream); auto-retrying once")),
              1);
    EXPECT_TRUE(previews.contains(QStringLiteral("Half an ans")));
    const QList<ChatMessage> stored = history.messages();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].text, QStringLiteral("A whole answer."));
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_EQ(turnsCompleted, 1);
}

TEST_F(ChatServiceTest, ASecondFailureEndsTheRequestAndRetryLastDoesNotStoreTheMessageAgain) {
    server.replyStatus(500, "boom");
    server.replyStatus(503, "busy");
    submitAndWait(QStringLiteral("hello"));

    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("auto-retrying once")), 1);
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 503: busy"));
    EXPECT_FALSE(service->isStreaming());
    EXPECT_EQ(history.messages().size(), 1);
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(turnsCompleted, 0);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kBusy, kIdle}));

    server.replyStream(plainReply(QStringLiteral("Got it now.")));
    service->retryLast();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(userEntries(history.messages()), 1);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Got it now."));
    EXPECT_EQ(turnsCompleted, 1);
}

TEST_F(ChatServiceTest, MissingMainModelFailsWithoutRetryOrRecord) {
    mainProvider.reset();
    reconfigure();
    submitAndWait(QStringLiteral("hi"));

    ASSERT_TRUE(service->lastError());
    EXPECT_TRUE(service->lastError()->startsWith(QLatin1String("Model not configured: ")));
    EXPECT_FALSE(service->isStreaming());
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("auto-retrying")));
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kIdle}));
    EXPECT_EQ(turnsCompleted, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatServiceTest, RejectedNativeToolsAreRepeatedWithoutThemAndStayOffForTheLane) {
    server.replyStatus(422, "tools are not supported");
    server.replyStream(SseTranscript().text(QStringLiteral("Hi there.\n") + kReminderBlock).done());
    submitAndWait(QStringLiteral("hi"));

    ASSERT_EQ(server.requests().size(), 2);
    const QJsonObject first = server.requests()[0].json().toObject();
    const QJsonObject repeated = server.requests()[1].json().toObject();
    EXPECT_TRUE(first.contains(QStringLiteral("tools")));
    EXPECT_EQ(first[QStringLiteral("temperature")], 0.4);
    EXPECT_FALSE(repeated.contains(QStringLiteral("tools")));
    EXPECT_EQ(repeated[QStringLiteral("temperature")], 0.7);
    // The repeated request tells the model to use fenced blocks, so the reminder still comes through.
    EXPECT_TRUE(systemOf(server.requests()[0]).contains(Prompts::nativeActionInstructions()));
    EXPECT_TRUE(systemOf(server.requests()[1]).contains(Prompts::actionInstructions()));
    EXPECT_EQ(messagesOf(server.requests()[1]).last(), messagesOf(server.requests()[0]).last());
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_FALSE(service->nativeToolsDisabled(ChatService::UsageLane::vision));
    const QString fallback = QStringLiteral(
        "rurez: native tools rejected on the main lane (HTTP 422); falling back to prompt-based tools");
    EXPECT_EQ(log.count(fallback), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("auto-retrying")));
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].size(), 1);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Hi there."));

    // The next turn goes without native tools from its first request.
    server.replyStream(plainReply(QStringLiteral("Sure.")));
    submitAndWait(QStringLiteral("again"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(server.lastBody().contains(QStringLiteral("tools")));
    EXPECT_TRUE(systemOf(server.lastRequest()).contains(Prompts::actionInstructions()));
    EXPECT_EQ(log.count(fallback), 1);
}

// A provider that fails each request with the next scripted status, then answers "fine".
class RejectingProvider final : public LLMProvider {
public:
    explicit RejectingProvider(QList<int> statuses) : m_statuses(std::move(statuses)) {}
    LLMConfiguration configuration() const override { return {}; }
    EventStream<LLMStreamEvent> streamChat(QList<LLMMessage>, qint64, double, LLMResponseFormat,
                                           QList<LLMToolDefinition> tools) override {
        offeredTools << !tools.isEmpty();
        EventStream<LLMStreamEvent> events;
        if (!m_statuses.isEmpty()) {
            events.fail(
                std::make_exception_ptr(LLMError::http(m_statuses.takeFirst(), QStringLiteral("no"))));
        } else {
            events.push(LLMStreamEvent::token(QStringLiteral("fine")));
            events.push(LLMStreamEvent::finished({.finishReason = true}));
            events.finish();
        }
        return events;
    }
    QList<bool> offeredTools;

private:
    QList<int> m_statuses;
};

TEST_F(ChatServiceTest, Status400FallsBackOnceAndThenPropagates) {
    auto provider = std::make_shared<RejectingProvider>(QList<int>{400, 400, 400});
    mainProvider = provider;
    reconfigure();
    // Rejected with tools, then rejected without them: the second 400 is an error like any other,
    // retried once as an HTTP failure, and fails again.
    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(provider->offeredTools, (QList<bool>{true, false, false}));
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_EQ(log.count(QStringLiteral("native tools rejected on the main lane (HTTP 400)")), 1);
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 400: no"));

    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(provider->offeredTools, (QList<bool>{true, false, false, false}));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("fine"));
}

TEST_F(ChatServiceTest, OtherRejectionsKeepNativeToolsOn) {
    server.replyStatus(401, "bad key");
    server.replyStatus(401, "bad key");
    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.lastBody().contains(QStringLiteral("tools")));
    EXPECT_FALSE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_FALSE(log.contains(QStringLiteral("native tools rejected")));
    EXPECT_EQ(service->lastError(), QStringLiteral("API error 401: bad key"));
}

TEST_F(ChatServiceTest, CancellingLeavesNoErrorAndNoEndOfTurn) {
    server.replyStream(
        SseTranscript().text(QStringLiteral("Thinking")).pause(4000).text(QStringLiteral(" more")).done());
    service->submit(QStringLiteral("hello"), false);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return service->streamingPreview() == QLatin1String("Thinking"); }, 5000));
    service->cancelStreaming();

    EXPECT_FALSE(service->isStreaming());
    EXPECT_EQ(service->streamingPreview(), QString());
    EXPECT_FALSE(service->isBusy());
    QTest::qWait(300);
    EXPECT_EQ(service->lastError(), std::nullopt);
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(turnsCompleted, 0);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kIdle}));
    ASSERT_EQ(history.messages().size(), 1);
    EXPECT_EQ(history.messages()[0].text, QStringLiteral("hello"));
    EXPECT_EQ(usage.snapshot().chatCalls, 0);

    // The service is free for the next message at once.
    server.replyStream(plainReply(QStringLiteral("Here.")));
    submitAndWait(QStringLiteral("again"));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Here."));
    EXPECT_EQ(turnsCompleted, 1);
}

TEST_F(ChatServiceTest, CancellingBeforeTheModelIsAskedSendsNothing) {
    service->submit(QStringLiteral("hello"), false);
    service->cancelStreaming();
    QTest::qWait(200);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(service->isStreaming());
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kIdle}));
}

TEST_F(ChatServiceTest, TheVisionLaneServesOnlyImagesAndOnlyWhenThereIsAVisionModel) {
    visionProvider =
        std::make_shared<OpenAICompatibleProvider>(direct(visionServer, QStringLiteral("eyes")), &network);
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();

    // Text only: the vision callback is not even asked.
    server.replyStream(plainReply(QStringLiteral("Text.")));
    submitAndWait(QStringLiteral("plain question"));
    EXPECT_EQ(visionProviderCalls, 0);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(visionServer.requests().isEmpty());

    // With a screenshot: the vision model answers and is counted on its lane.
    visionServer.replyStream(SseTranscript().text(QStringLiteral("I see docs.")).usage(900, 12).done());
    submitAndWait(QStringLiteral("what's this?"), true);
    ASSERT_EQ(visionServer.requests().size(), 1);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(visionServer.lastBody()[QStringLiteral("model")], QStringLiteral("eyes"));
    EXPECT_TRUE(hasImage(messagesOf(visionServer.lastRequest()).last()));
    EXPECT_TRUE(systemOf(visionServer.lastRequest()).contains(QLatin1String("A screenshot is attached")));
    EXPECT_EQ(log.count(QStringLiteral("rurez: routing image request to the vision model")), 1);
    EXPECT_EQ(usage.snapshot().visionPromptTokens, 900);
    EXPECT_EQ(usage.snapshot().visionCalls, 1);
    EXPECT_EQ(usage.snapshot().chatCalls, 1);
    EXPECT_EQ(capturer->calls().size(), 1);
    EXPECT_EQ(capturer->calls()[0], QSet<QString>{QStringLiteral("org.keepassxc.KeePassXC")});
    const QList<ChatMessage> stored = history.messages();
    EXPECT_TRUE(stored[stored.size() - 2].hadImage);
    EXPECT_FALSE(stored.last().hadImage);
    EXPECT_EQ(service->captureIndicator(), std::nullopt);

    // Without a vision model the image goes to the main model, on the main lane.
    visionProvider.reset();
    reconfigure();
    server.replyStream(SseTranscript().text(QStringLiteral("Looks like docs.")).usage(800, 10).done());
    submitAndWait(QStringLiteral("and now?"), true);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(hasImage(messagesOf(server.lastRequest()).last()));
    EXPECT_EQ(usage.snapshot().visionCalls, 1);
    EXPECT_EQ(usage.snapshot().chatCalls, 2);
    EXPECT_EQ(log.count(QStringLiteral("routing image request")), 1);
}

TEST_F(ChatServiceTest, AVisionLaneWithoutNativeToolsGetsTheFencedProtocolWhileMainKeepsNativeTools) {
    visionProvider =
        std::make_shared<OpenAICompatibleProvider>(direct(visionServer, QStringLiteral("eyes")), &network);
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();
    visionServer.replyStatus(422, "no tools here");
    visionServer.replyStream(plainReply(QStringLiteral("A window.")));
    submitAndWait(QStringLiteral("look"), true);
    EXPECT_EQ(visionServer.requests().size(), 2);
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::vision));
    EXPECT_EQ(log.count(QStringLiteral("native tools rejected on the vision lane (HTTP 422)")), 1);

    visionServer.replyStream(plainReply(QStringLiteral("Still a window.")));
    submitAndWait(QStringLiteral("look again"), true);
    EXPECT_FALSE(visionServer.lastBody().contains(QStringLiteral("tools")));
    EXPECT_TRUE(systemOf(visionServer.lastRequest()).contains(Prompts::actionInstructions()));

    server.replyStream(plainReply(QStringLiteral("Text.")));
    submitAndWait(QStringLiteral("plain"));
    EXPECT_TRUE(server.lastBody().contains(QStringLiteral("tools")));
    EXPECT_TRUE(systemOf(server.lastRequest()).contains(Prompts::nativeActionInstructions()));
}

TEST_F(ChatServiceTest, ASecondQuickSubmitStartsNoSecondTurn) {
    server.replyStream(plainReply(QStringLiteral("One answer.")));
    service->submit(QStringLiteral("first"), false);
    EXPECT_TRUE(service->isBusy());
    service->submit(QStringLiteral("second"), false);
    service->retryLast();
    ASSERT_TRUE(waitForIdle());
    QTest::qWait(100);

    EXPECT_EQ(server.requests().size(), 1);
    const QList<ChatMessage> stored = history.messages();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].text, QStringLiteral("first"));
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_EQ(turnsCompleted, 1);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kDone}));
}

TEST_F(ChatServiceTest, ASubmitThatStartsNoTurnReportsNothing) {
    service->retryLast();
    service->submit(QStringLiteral(" \n\t "), false);
    QTest::qWait(100);
    EXPECT_FALSE(service->hasLastRequest());
    EXPECT_TRUE(activity.isEmpty());

    // Without a capturer the look-at-screen request stops before the turn.
    submitAndWait(QStringLiteral("Look at this screenshot of my screen and answer my question."), true);
    EXPECT_EQ(service->lastError(), QStringLiteral("Screen capture is not available."));
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(turnsCompleted, 0);
    EXPECT_EQ(activity, (QList<Activity>{kBusy, kIdle}));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatServiceTest, ScreenshotFailuresAreShownAndNotRetried) {
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();
    capturer->enqueueError(ScreenCaptureError::permissionDenied());
    capturer->enqueueError(ScreenCaptureError::excludedVov(QStringLiteral("KeePassXC")));

    submitAndWait(QStringLiteral("look"), true);
    EXPECT_EQ(permissionRequests, 1);
    ASSERT_TRUE(service->lastError());
    EXPECT_TRUE(service->lastError()->startsWith(QLatin1String("Screen Recording permission is needed.")));

    submitAndWait(QStringLiteral("look"), true);
    EXPECT_EQ(service->lastError(),
              QStringLiteral("Screenshots are disabled while KeePassXC is frontmost (excluded app)."));
    EXPECT_EQ(capturer->calls().size(), 2);
    EXPECT_FALSE(log.contains(QStringLiteral("auto-retrying")));
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ChatServiceTest, ARetriedImageTurnPutsTheImageOnTheStoredUserMessage) {
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();
    history.append(
        ChatMessage(newUuid(), ChatMessage::Role::user, QStringLiteral("earlier"), clock.now(), false));
    history.append(
        ChatMessage(newUuid(), ChatMessage::Role::system, QStringLiteral("app note"), clock.now(), false));
    history.append(ChatMessage(newUuid(), ChatMessage::Role::assistant, QStringLiteral("earlier reply"),
                               clock.now(), false));
    service->reload();

    server.replyStatus(500, "boom");
    server.replyStream(plainReply(QStringLiteral("Seen.")));
    submitAndWait(QStringLiteral("what's on screen?"), true);

    ASSERT_EQ(server.requests().size(), 2);
    // The retry captures the screen again.
    EXPECT_EQ(capturer->calls().size(), 2);
    for (const RecordedRequest& request : server.requests()) {
        const QJsonArray sent = messagesOf(request);
        ASSERT_EQ(sent.size(), 4);
        EXPECT_EQ(textOf(sent[1]), QStringLiteral("earlier"));
        EXPECT_FALSE(hasImage(sent[1]));
        EXPECT_EQ(sent[2][QStringLiteral("role")], QStringLiteral("assistant"));
        EXPECT_EQ(textOf(sent[3]), QStringLiteral("what's on screen?"));
        EXPECT_TRUE(hasImage(sent[3]));
    }
    EXPECT_EQ(userEntries(history.messages()), 2);
}

TEST_F(ChatServiceTest, TheSystemPromptCarriesMemoryOnlyWhenItIsOn) {
    memory.addNote(QStringLiteral("Prefers green tea"), MemoryCategory::preferences, MemoryKind::preference,
                   MemorySource::explicitUser, std::nullopt, false, std::nullopt, clock.now());
    server.replyStream(plainReply(QStringLiteral("Tea time.")));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_TRUE(systemOf(server.lastRequest()).contains(QLatin1String("Prefers green tea")));

    memoryEnabled = false;
    reconfigure();
    server.replyStream(plainReply(QStringLiteral("Hello.")));
    submitAndWait(QStringLiteral("hi again"));
    EXPECT_FALSE(systemOf(server.lastRequest()).contains(QLatin1String("Prefers green tea")));
    EXPECT_TRUE(systemOf(server.lastRequest()).contains(QLatin1String("Remembered user context: none yet.")));
}

TEST_F(ChatServiceTest, WithoutToolsOnlyTheActionToolsAreOfferedAndThePromptHasNoToolSection) {
    server.replyStream(plainReply(QStringLiteral("Hi.")));
    submitAndWait(QStringLiteral("hi"));
    const QJsonArray tools = server.lastBody()[QStringLiteral("tools")].toArray();
    ASSERT_EQ(tools.size(), RurezTools::actionTools().size());
    EXPECT_EQ(tools[0][QStringLiteral("function")][QStringLiteral("name")],
              QStringLiteral("set_temporary_mode"));
    EXPECT_FALSE(systemOf(server.lastRequest()).contains(Prompts::nativeToolInstructions()));

    executor = std::make_shared<FakeMemoryToolExecutor>();
    reconfigure();
    server.replyStream(plainReply(QStringLiteral("Hi.")));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_GT(server.lastBody()[QStringLiteral("tools")].toArray().size(), RurezTools::actionTools().size());
    EXPECT_TRUE(systemOf(server.lastRequest()).contains(Prompts::nativeToolInstructions()));
}

TEST_F(ChatServiceTest, ConfigureKeepsCallbacksAndDisabledLanes) {
    server.replyStatus(422, "no");
    server.replyStream(plainReply(QStringLiteral("ok")));
    submitAndWait(QStringLiteral("hi"));
    ASSERT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));

    service->configure(environment);
    server.replyStream(plainReply(QStringLiteral("ok")));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_EQ(turnsCompleted, 2);
    EXPECT_EQ(delivered.size(), 2);
}

} // namespace

namespace {

TEST(ChatEnvironmentTest, AServiceWhoseEnvironmentIsGoneAnswersAsIfNothingWereConfigured) {
    const auto unconfigured = [](ChatEnvironment& environment) {
        EXPECT_EQ(runTask(environment.mainProvider()), nullptr);
        EXPECT_EQ(environment.toolExecutor(), nullptr);
        EXPECT_EQ(runTask(environment.mainConfig()),
                  (MainModelConfig{QStringLiteral("deepinfra"),
                                   QStringLiteral("https://api.deepinfra.com/v1/openai"), QString(), 1024}));
        const VovSettings settings = runTask(environment.currentSettings());
        EXPECT_TRUE(settings.memoryEnabled);
        EXPECT_TRUE(settings.actionConfirmations.isEmpty());
    };
    ChatEnvironment defaults;
    unconfigured(defaults);

    FakeClock clock;
    ChatHistoryStore history{std::nullopt};
    MemoryStore memory{std::nullopt, clock};
    auto environment = std::make_unique<RecordingChatEnvironment>();
    environment->settings.memoryEnabled = false;
    const ChatService service(history, memory, nullptr, clock, environment.get());
    EXPECT_EQ(&service.environment(), environment.get());
    EXPECT_FALSE(runTask(service.environment().currentSettings()).memoryEnabled);
    environment.reset();
    unconfigured(service.environment());
}

} // namespace
