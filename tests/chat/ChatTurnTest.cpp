#include "ChatServiceFixture.h"
#include "ChatTestActions.h"

#include "llm/Prompts.h"
#include "llm/RurezTools.h"

#include <tuple>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

using Fragment = SseTranscript::ToolCallFragment;
// id, name, JSON arguments
using Call = std::tuple<const char*, const char*, const char*>;

// A reply that makes native tool calls, after an optional text.
SseTranscript nativeCalls(const QList<Call>& calls, const QString& text = QString()) {
    SseTranscript transcript;
    if (!text.isEmpty())
        transcript.text(text);
    QList<Fragment> fragments;
    qint64 index = 0;
    for (const auto& [id, name, arguments] : calls)
        fragments << Fragment{index++, QString::fromLatin1(id), QString::fromLatin1(name),
                              QString::fromUtf8(arguments)};
    return transcript.toolCalls(fragments).done();
}

// A reply that ends with a fenced tool block; each call is a name and its JSON arguments.
SseTranscript fencedCalls(const QString& display, const QList<std::pair<const char*, const char*>>& calls) {
    QStringList tools;
    for (const auto& [name, arguments] : calls)
        tools << QStringLiteral("{\"name\":\"%1\",\"args\":%2}")
                     .arg(QLatin1String(name), QString::fromUtf8(arguments));
    QString text = display.isEmpty() ? QString() : display + QLatin1Char('\n');
    text += QStringLiteral("```rurez-tools\n{\"tools\":[") + tools.join(QLatin1Char(',')) +
            QStringLiteral("]}\n```");
    return SseTranscript().text(text).done();
}

SseTranscript says(const QString& text) {
    return SseTranscript().text(text).done();
}

const QString kPending = QStringLiteral("registered as a pending proposal — it awaits the user's "
                                        "confirmation in the app; do not claim it is active "
                                        "or done");
const QString kApology = QStringLiteral("I got tangled up in my own tools there — mind asking that again?");
const QString kLastLookup =
    QStringLiteral(" That was your last lookup — answer now with what you have; do not request more tools.");
const QString kEmptyNudge = QStringLiteral("Your last reply came through empty or as only a control block. "
                                           "Answer the user directly now in plain prose — "
                                           "no fences, no JSON, no tool requests.");

QStringList toolNames(const RecordedRequest& request) {
    QStringList names;
    for (const QJsonValue& tool : request.json()[QStringLiteral("tools")].toArray())
        names << tool[QStringLiteral("function")][QStringLiteral("name")].toString();
    return names;
}

QString role(const QJsonValue& message) {
    return message[QStringLiteral("role")].toString();
}

// The ids of an assistant message's tool calls.
QStringList callIDs(const QJsonValue& message) {
    QStringList ids;
    for (const QJsonValue& call : message[QStringLiteral("tool_calls")].toArray())
        ids << call[QStringLiteral("id")].toString();
    return ids;
}

class ChatTurnTest : public ChatServiceFixture {
protected:
    ChatTurnTest() {
        executor = std::make_shared<FakeMemoryToolExecutor>();
        reconfigure();
    }
    // The messages of the request at `index`, from the end: 1 is the last.
    QJsonValue fromEnd(int index, int back) const {
        const QJsonArray messages = messagesOf(server.requests()[index]);
        return messages[messages.size() - back];
    }
};

TEST_F(ChatTurnTest, ANativeRoundAnswersEachCallInOrderWithAcknowledgementsAndResults) {
    server.replyStream(
        nativeCalls({{"a1", "propose_reminder", R"({"proposalId":"rem-1","title":"Call mom"})"},
                     {"r1", "memory_read_section", R"({"path":"family.parents"})"}},
                    QStringLiteral("Checking.")));
    server.replyStream(says(QStringLiteral("Your mom's number is saved; the reminder waits for you.")));
    executor->answer(QStringLiteral("memory_read_section"), QStringLiteral("Mom: +49 30 1234"));
    submitAndWait(QStringLiteral("remind me to call mom"));

    ASSERT_EQ(server.requests().size(), 2);
    const QJsonValue assistant = fromEnd(1, 3);
    EXPECT_EQ(role(assistant), QStringLiteral("assistant"));
    EXPECT_EQ(assistant[QStringLiteral("content")], QStringLiteral("Checking."));
    EXPECT_EQ(callIDs(assistant), (QStringList{QStringLiteral("a1"), QStringLiteral("r1")}));
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("tool_call_id")], QStringLiteral("a1"));
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")], kPending);
    EXPECT_EQ(fromEnd(1, 1)[QStringLiteral("tool_call_id")], QStringLiteral("r1"));
    EXPECT_EQ(fromEnd(1, 1)[QStringLiteral("content")], QStringLiteral("Mom: +49 30 1234"));

    ASSERT_EQ(executor->batches().size(), 1);
    EXPECT_EQ(
        executor->batches()[0],
        (QList<MemoryToolCall>{{QStringLiteral("memory_read_section"),
                                {{QStringLiteral("path"), JSONValue(QStringLiteral("family.parents"))}}}}));
    EXPECT_EQ(service->lastToolCalls(), QStringList{QStringLiteral("memory_read_section")});
    EXPECT_EQ(service->totalToolCalls(), 1);
    EXPECT_EQ(log.count(QStringLiteral("rurez: tools (native): memory_read_section")), 1);
    ASSERT_EQ(delivered.size(), 1);
    ASSERT_EQ(delivered[0].size(), 1);
    EXPECT_EQ(proposalIdOf(delivered[0][0]), QStringLiteral("rem-1"));
    EXPECT_EQ(history.messages().last().text,
              QStringLiteral("Your mom's number is saved; the reminder waits for you."));
}

TEST_F(ChatTurnTest, ActionCallsGetARoundEvenWithoutToolCapability) {
    executor.reset();
    reconfigure();
    server.replyStream(nativeCalls({{"m1", "set_temporary_mode", R"({"mode":"focus","minutes":30})"}}));
    server.replyStream(says(QStringLiteral("Focus mode for half an hour.")));
    submitAndWait(QStringLiteral("help me focus"));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(fromEnd(1, 1)[QStringLiteral("content")],
              QStringLiteral("noted — applied when this turn completes"));
    EXPECT_EQ(toolNames(server.requests()[1]), toolNames(server.requests()[0]));
    EXPECT_EQ(toolNames(server.requests()[1]).size(), RurezTools::actionTools().size());
    EXPECT_TRUE(service->lastToolCalls().isEmpty());
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0], (QList<RurezAction>{RurezAction::setTemporaryMode(CoachMode::focus, 30)}));
}

TEST_F(ChatTurnTest, ARetrievalCallWithoutToolCapabilityGetsNoRound) {
    executor.reset();
    reconfigure();
    // With an action among the calls: no round, the action still counts, and the empty text is
    // recorded as the apology.
    server.replyStream(
        nativeCalls({{"r1", "memory_read_section", R"({"path":"a"})"},
                     {"a1", "propose_reminder", R"({"proposalId":"rem-2","title":"Stretch"})"}}));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(history.messages().last().text, kApology);
    ASSERT_EQ(delivered.last().size(), 1);
    EXPECT_EQ(proposalIdOf(delivered.last()[0]), QStringLiteral("rem-2"));

    // Without: the empty reply is nudged once, and that answer is final.
    server.replyStream(nativeCalls({{"r1", "memory_read_section", R"({"path":"a"})"}}));
    server.replyStream(
        nativeCalls({{"r2", "memory_read_section", R"({"path":"b"})"}}, QStringLiteral("No idea.")));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(fromEnd(2, 1)[QStringLiteral("content")], kEmptyNudge);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("No idea."));
}

TEST_F(ChatTurnTest, NativeAndFencedRoundsShareThreeRoundsAndTheFourthLookupIsFinal) {
    server.replyStream(nativeCalls({{"r1", "memory_search_reference", R"({"query":"exam"})"}}));
    server.replyStream(
        fencedCalls(QStringLiteral("One more look."), {{"memory_find_notes", R"({"query":"exam"})"}}));
    server.replyStream(nativeCalls({{"r3", "memory_search_observations", R"({"query":"exam"})"}}));
    // A fourth lookup with an action and a claim: the action counts, nothing else runs.
    server.replyStream(
        nativeCalls({{"r4", "memory_read_section", R"({"path":"school"})"},
                     {"a4", "propose_reminder", R"({"proposalId":"rem-exam","title":"Study"})"}},
                    QStringLiteral("I proposed a study reminder.")));
    submitAndWait(QStringLiteral("when is my exam?"));

    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_EQ(executor->batches().size(), 3);
    EXPECT_FALSE(log.contains(QStringLiteral("nudging")));
    EXPECT_EQ(service->totalToolCalls(), 3);
    EXPECT_EQ(log.count(QStringLiteral("rurez: tools: memory_find_notes")), 1);
    // The fenced round answers in one user message after the block's display text, and offers
    // the first request's tools.
    EXPECT_EQ(fromEnd(2, 2)[QStringLiteral("content")], QStringLiteral("One more look."));
    EXPECT_EQ(
        fromEnd(2, 1)[QStringLiteral("content")],
        QStringLiteral("Tool results (local, deterministic):\n### memory_find_notes\nmemory_find_notes result"
                       "\n\nNow answer the user's question using these results plus what you already know."));
    EXPECT_EQ(toolNames(server.requests()[2]), toolNames(server.requests()[0]));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("I proposed a study reminder."));
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].size(), 1);
}

TEST_F(ChatTurnTest, OnlyTheThirdFencedRoundIsToldItWasTheLastLookup) {
    server.replyStream(
        fencedCalls(QStringLiteral("Let me check."), {{"memory_find_notes", R"({"query":"a"})"}}));
    server.replyStream(fencedCalls(QString(), {{"memory_find_notes", R"({"query":"b"})"}}));
    server.replyStream(fencedCalls(QString(), {{"memory_find_notes", R"({"query":"c"})"}}));
    server.replyStream(
        fencedCalls(QStringLiteral("Here is what I found."), {{"memory_find_notes", R"({"query":"d"})"}}));
    submitAndWait(QStringLiteral("what do you know?"));

    ASSERT_EQ(server.requests().size(), 4);
    EXPECT_EQ(executor->batches().size(), 3);
    for (int i = 1; i <= 3; ++i) {
        const QString results = fromEnd(i, 1)[QStringLiteral("content")].toString();
        EXPECT_EQ(results.endsWith(kLastLookup), i == 3) << i;
    }
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")], QStringLiteral("Let me check."));
    EXPECT_EQ(fromEnd(2, 2)[QStringLiteral("content")],
              QStringLiteral("(gathering context before answering)"));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Here is what I found."));
}

TEST_F(ChatTurnTest, EachRoundRunsAtMostFourExecutorCalls) {
    const char* query = R"({"query":"x"})";
    server.replyStream(fencedCalls(QString(), {{"memory_find_notes", query},
                                               {"memory_search_reference", query},
                                               {"memory_search_observations", query},
                                               {"memory_read_section", R"({"path":"a"})"},
                                               {"memory_find_notes", R"({"query":"y"})"},
                                               {"memory_find_notes", R"({"query":"z"})"}}));
    server.replyStream(fencedCalls(QString(), {{"memory_find_notes", query},
                                               {"memory_find_notes", query},
                                               {"memory_find_notes", query},
                                               {"memory_find_notes", query}}));
    server.replyStream(says(QStringLiteral("Done looking.")));
    executor->answer(QStringLiteral("memory_read_section"), QString(5000, QLatin1Char('x')));
    submitAndWait(QStringLiteral("search everything"));

    ASSERT_EQ(executor->batches().size(), 2);
    EXPECT_EQ(executor->batches()[0].size(), 6);
    EXPECT_EQ(executor->run().size(), 8);
    const QString first = fromEnd(1, 1)[QStringLiteral("content")].toString();
    EXPECT_EQ(first.count(QStringLiteral("refused: max 4 tool calls per request")), 2);
    EXPECT_TRUE(first.contains(QStringLiteral("### memory_read_section\n") + QString(4000, QLatin1Char('x')) +
                               QStringLiteral("\n\n###")));
    EXPECT_FALSE(fromEnd(2, 1)[QStringLiteral("content")].toString().contains(QLatin1String("refused")));
    EXPECT_EQ(service->totalToolCalls(), 10);
    EXPECT_EQ(service->lastToolCalls(), QStringList(4, QStringLiteral("memory_find_notes")));
}

TEST_F(ChatTurnTest, DescribeToolLoadsADeferredToolForLaterNativeRequestsOnly) {
    server.replyStream(nativeCalls({{"d1", "describe_tool", R"({"name":"apps_read_file"})"},
                                    {"d2", "describe_tool", R"({"name":"memory_read_section"})"},
                                    {"d3", "describe_tool", R"({"name":5})"}}));
    server.replyStream(fencedCalls(QString(), {{"apps_read_file", R"({"source":"notes","path":"a.md"})"}}));
    server.replyStream(nativeCalls({{"f1", "apps_read_file", R"({"source":"notes","path":"b.md"})"}}));
    server.replyStream(says(QStringLiteral("Both files say hi.")));
    submitAndWait(QStringLiteral("read my notes"));

    ASSERT_EQ(server.requests().size(), 4);
    const QString description = RurezTools::deferredTool(QStringLiteral("apps_read_file"))->description;
    EXPECT_EQ(fromEnd(1, 3)[QStringLiteral("content")].toString(),
              QStringLiteral("apps_read_file is now available — call it in your next step. It does: ") +
                  description);
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")],
              QStringLiteral(
                  "error: no loadable tool named memory_read_section — use a name from the deferred-tools "
                  "list in the system prompt"));
    EXPECT_EQ(fromEnd(1, 1)[QStringLiteral("content")],
              QStringLiteral(
                  "error: no loadable tool named (missing name) — use a name from the deferred-tools list "
                  "in the system prompt"));
    EXPECT_EQ(service->lastToolCalls(), (QStringList{QStringLiteral("apps_read_file")}));
    // Loaded for the native follow-up, not for the fenced one, which offers the first list.
    EXPECT_FALSE(toolNames(server.requests()[0]).contains(QStringLiteral("apps_read_file")));
    EXPECT_TRUE(toolNames(server.requests()[1]).contains(QStringLiteral("apps_read_file")));
    EXPECT_EQ(toolNames(server.requests()[2]), toolNames(server.requests()[0]));
    EXPECT_TRUE(toolNames(server.requests()[3]).contains(QStringLiteral("apps_read_file")));
    // describe_tool never reaches the executor.
    ASSERT_EQ(executor->batches().size(), 2);
    EXPECT_EQ(executor->batches()[0][0].name, QStringLiteral("apps_read_file"));
}

TEST_F(ChatTurnTest, TheScreenshotToolTakesOneScreenshotPerTurnAndRebuildsThePrompt) {
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();
    server.replyStream(nativeCalls({{"s1", "screen_capture", "{}"}, {"s2", "screen_capture", "{}"}}));
    server.replyStream(nativeCalls({{"s3", "screen_capture", R"({"reason":"again"})"}}));
    server.replyStream(says(QStringLiteral("You have the docs open.")));
    QStringList indicators;
    QObject::connect(service.get(), &ChatService::captureIndicatorChanged, service.get(),
                     [&] { indicators << service->captureIndicator().value_or(QStringLiteral("-")); });
    submitAndWait(QStringLiteral("can you see that?"));

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(capturer->calls().size(), 1);
    EXPECT_TRUE(systemOf(server.requests()[0]).contains(Prompts::nativeToolInstructions()));
    const QString rebuilt = systemOf(server.requests()[1]);
    EXPECT_TRUE(rebuilt.contains(QLatin1String("A screenshot is attached")));
    EXPECT_FALSE(rebuilt.contains(Prompts::nativeToolInstructions()));
    EXPECT_EQ(callIDs(fromEnd(1, 4)), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
    EXPECT_EQ(fromEnd(1, 3)[QStringLiteral("content")],
              QStringLiteral("captured: Safari window: docs — the image is attached to this message"));
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")],
              QStringLiteral("refused: at most one screen capture per request"));
    EXPECT_EQ(role(fromEnd(1, 1)), QStringLiteral("user"));
    EXPECT_EQ(textOf(fromEnd(1, 1)),
              QStringLiteral(
                  "The captured screenshot is attached. Answer from what you actually see — never state a "
                  "guess as fact."));
    EXPECT_TRUE(hasImage(fromEnd(1, 1)));
    // A later capture is refused and adds no image.
    EXPECT_EQ(fromEnd(2, 1)[QStringLiteral("content")],
              QStringLiteral("refused: at most one screen capture per request"));
    EXPECT_EQ(service->lastToolCalls(), QStringList{QStringLiteral("screen_capture (failed)")});

    EXPECT_TRUE(history.messages().last().hadImage);
    EXPECT_FALSE(history.messages().first().hadImage);
    EXPECT_EQ(indicators, (QStringList{QStringLiteral("Safari window: docs"), QStringLiteral("-")}));
}

TEST_F(ChatTurnTest, ACaptureRefusedForPermissionAsksForItAndTheNextCallTriesAgain) {
    executor.reset();
    capturer = std::make_shared<FakeScreenCapturer>();
    reconfigure();
    capturer->enqueueError(ScreenCaptureError::permissionDenied());
    server.replyStream(nativeCalls({{"s1", "screen_capture", "{}"},
                                    {"r1", "memory_find_notes", R"({"query":"x"})"},
                                    {"d1", "describe_tool", R"({"name":"apps_list_sources"})"},
                                    {"s2", "screen_capture", "{}"}}));
    server.replyStream(says(QStringLiteral("Got it.")));
    submitAndWait(QStringLiteral("look"));

    EXPECT_EQ(permissionRequests, 1);
    EXPECT_EQ(capturer->calls().size(), 2);
    EXPECT_EQ(fromEnd(1, 5)[QStringLiteral("content")],
              QStringLiteral(
                  "error: Screen Recording permission is not granted. Enable it in your desktop's privacy "
                  "settings."));
    EXPECT_EQ(fromEnd(1, 4)[QStringLiteral("content")], QStringLiteral("error: memory tools unavailable"));
    EXPECT_TRUE(fromEnd(1, 3)[QStringLiteral("content")].toString().startsWith(
        QLatin1String("apps_list_sources is now available")));
    EXPECT_TRUE(fromEnd(1, 2)[QStringLiteral("content")].toString().startsWith(QLatin1String("captured: ")));
    EXPECT_EQ(
        service->lastToolCalls(),
        (QStringList{QStringLiteral("screen_capture (failed)"), QStringLiteral("memory_find_notes (failed)"),
                     QStringLiteral("describe_tool"), QStringLiteral("screen_capture")}));
}

TEST_F(ChatTurnTest, AClaimedChangeWithoutACallIsNudgedOnce) {
    server.replyStream(says(QStringLiteral("I've queued a reminder for you.")));
    server.replyStream(says(QStringLiteral("It's queued, promise.")));
    submitAndWait(QStringLiteral("remind me"));

    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral(
                  "rurez: reply claimed an app action with no call; nudging once (reply length: 31)")),
              1);
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")], QStringLiteral("I've queued a reminder for you."));
    EXPECT_TRUE(textOf(fromEnd(1, 1)).startsWith(QLatin1String("Vov note: your last reply told the user")));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("It's queued, promise."));
    EXPECT_EQ(delivered, (QList<QList<RurezAction>>{{}}));
}

TEST_F(ChatTurnTest, AnEmptyReplyIsNudgedOnceAndAnEmptyAnswerBecomesTheApology) {
    server.replyStream(says(QStringLiteral("  \n ")));
    server.replyStream(fencedCalls(QString(), {{"memory_find_notes", R"({"query":"x"})"}}));
    submitAndWait(QStringLiteral("hi"));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("rurez: empty/control-only reply; nudging (reply length: 4)")), 1);
    EXPECT_EQ(fromEnd(1, 2)[QStringLiteral("content")], QStringLiteral("(empty reply)"));
    EXPECT_EQ(fromEnd(1, 1)[QStringLiteral("content")], kEmptyNudge);
    // The answer to the nudge is final: its tool block is not run.
    EXPECT_TRUE(executor->batches().isEmpty());
    EXPECT_EQ(history.messages().last().text, kApology);
    EXPECT_EQ(turnsCompleted, 1);

    // A control-only reply is repeated to the model as it came.
    const QString controlOnly = QStringLiteral("```rurez-tools\n{\"tools\":[]}\n```");
    server.replyStream(says(controlOnly));
    server.replyStream(says(QStringLiteral("Hello!")));
    submitAndWait(QStringLiteral("hi"));
    EXPECT_EQ(fromEnd(3, 2)[QStringLiteral("content")], controlOnly);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Hello!"));
}

TEST_F(ChatTurnTest, AReplyOfOnlyAnActionBlockIsNotNudged) {
    server.replyStream(says(QStringLiteral("```rurez-actions\n{\"actions\":[{\"type\":\"set_temporary_mode\","
                                           "\"mode\":\"relaxing\",\"minutes\":20}]}\n```")));
    submitAndWait(QStringLiteral("I need a break"));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(history.messages().last().text, kApology);
    EXPECT_EQ(delivered,
              (QList<QList<RurezAction>>{{RurezAction::setTemporaryMode(CoachMode::relaxing, 20)}}));
}

TEST_F(ChatTurnTest, ATurnSendsAtMostSixRequests) {
    server.replyStream(says(QStringLiteral("I proposed it already.")));
    server.replyStream(nativeCalls({{"r1", "memory_find_notes", R"({"query":"a"})"}}));
    server.replyStream(nativeCalls({{"r2", "memory_find_notes", R"({"query":"b"})"}}));
    server.replyStream(nativeCalls({{"r3", "memory_find_notes", R"({"query":"c"})"}}));
    server.replyStream(nativeCalls({{"r4", "memory_find_notes", R"({"query":"d"})"}}));
    server.replyStream(nativeCalls({{"r5", "memory_find_notes", R"({"query":"e"})"}}));
    server.replyStream(says(QStringLiteral("never sent")));
    submitAndWait(QStringLiteral("go"));

    EXPECT_EQ(server.requests().size(), 6);
    EXPECT_EQ(executor->batches().size(), 3);
    EXPECT_EQ(log.count(QStringLiteral("nudging once")), 1);
    EXPECT_EQ(log.count(QStringLiteral("empty/control-only reply")), 1);
    EXPECT_EQ(fromEnd(5, 1)[QStringLiteral("content")], kEmptyNudge);
    EXPECT_EQ(history.messages().last().text, kApology);
}

TEST_F(ChatTurnTest, NativeToolsTurnedOffMidTurnSwitchTheRestOfTheTurnToFencedBlocks) {
    server.replyStream(says(QStringLiteral("I've queued the reminder.")));
    server.replyStatus(422, "tools not supported");
    server.replyStream(
        says(QStringLiteral("Now for real.\n```rurez-actions\n{\"actions\":[{\"type\":\"propose_reminder\","
                            "\"proposalId\":\"rem-9\",\"title\":\"Pay rent\"}]}\n```")));
    submitAndWait(QStringLiteral("remind me to pay rent"));

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(systemOf(server.requests()[1]).contains(Prompts::nativeActionInstructions()));
    EXPECT_TRUE(systemOf(server.requests()[2]).contains(Prompts::actionInstructions()));
    EXPECT_FALSE(server.requests()[2].json().toObject().contains(QStringLiteral("tools")));
    EXPECT_TRUE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    ASSERT_EQ(delivered.size(), 1);
    ASSERT_EQ(delivered[0].size(), 1);
    EXPECT_EQ(proposalIdOf(delivered[0][0]), QStringLiteral("rem-9"));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Now for real."));
}

TEST_F(ChatTurnTest, ARejectionAfterNativeToolTrafficIsNotReplayedWithoutTools) {
    server.replyStream(nativeCalls({{"r1", "memory_find_notes", R"({"query":"a"})"}}));
    server.replyStatus(422, "tool results not understood");
    server.replyStream(says(QStringLiteral("Second try, no lookup.")));
    submitAndWait(QStringLiteral("hi"));

    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_FALSE(service->nativeToolsDisabled(ChatService::UsageLane::main));
    EXPECT_FALSE(log.contains(QStringLiteral("native tools rejected")));
    EXPECT_EQ(log.count(QStringLiteral("auto-retrying once")), 1);
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Second try, no lookup."));
}

TEST_F(ChatTurnTest, TheAutomaticRetryDoesNotWriteAnObservationTwice) {
    server.replyStream(nativeCalls({{"o1", "memory_add_observation", R"({"summary":"Had a rough day"})"}}));
    server.replyStatus(500, "boom");
    server.replyStream(nativeCalls({{"o2", "memory_add_observation", R"({"summary":"had a rough  day"})"},
                                    {"o3", "memory_add_observation", R"({"summary":"Slept badly"})"}}));
    server.replyStream(says(QStringLiteral("Noted, take care.")));
    executor->answer(QStringLiteral("memory_add_observation"),
                     QStringLiteral("recorded observation [id:1a2b3c4d]"));
    submitAndWait(QStringLiteral("rough day"));

    ASSERT_EQ(server.requests().size(), 4);
    ASSERT_EQ(executor->run().size(), 2);
    EXPECT_EQ(executor->run()[0].args.at(QStringLiteral("summary")).toString(),
              QStringLiteral("Had a rough day"));
    EXPECT_EQ(executor->run()[1].args.at(QStringLiteral("summary")).toString(),
              QStringLiteral("Slept badly"));
    // The model reads the earlier result for the write it repeated.
    EXPECT_EQ(fromEnd(3, 2)[QStringLiteral("content")], QStringLiteral("recorded observation [id:1a2b3c4d]"));
    EXPECT_EQ(history.messages().last().text, QStringLiteral("Noted, take care."));

    // A new request writes afresh.
    server.replyStream(nativeCalls({{"o4", "memory_add_observation", R"({"summary":"Had a rough day"})"}}));
    server.replyStream(says(QStringLiteral("Again?")));
    submitAndWait(QStringLiteral("rough day again"));
    EXPECT_EQ(executor->run().size(), 3);
}

} // namespace
