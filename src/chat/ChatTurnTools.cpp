// The tools of a chat turn: running the model's retrieval calls (memory and app-data tools,
// describe_tool, the screenshot), and reading the actions its native calls ask for.
#include "chat/ChatTurn.h"

#include "actions/ActionParser.h"
#include "chat/ChatEnvironment.h"
#include "core/Log.h"
#include "llm/RurezTools.h"
#include "platform/ScreenCaptureError.h"
#include "platform/ScreenCapturing.h"

#include <algorithm>
#include <array>
#include <set>

namespace wobblefen {

namespace {

const QString kDescribeTool = QStringLiteral("describe_tool");
const QString kScreenCapture = QStringLiteral("screen_capture");

// The tools that write to memory: running one twice writes twice.
bool writesMemory(const QString& name) {
    return name == QLatin1String("memory_add_observation") || name == QLatin1String("memory_propose_pattern");
}

JSONValue normalised(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::string:
        return JSONValue(value.toString().simplified().toLower());
    case JSONValue::Kind::array: {
        JSONValue::Array items;
        for (const JSONValue& item : value.toArray())
            items.push_back(normalised(item));
        return JSONValue(std::move(items));
    }
    case JSONValue::Kind::object: {
        JSONValue::Object members;
        for (const auto& [key, member] : value.toObject())
            members.emplace(key, normalised(member));
        return JSONValue(std::move(members));
    }
    default:
        return value;
    }
}

// Two calls with this key write the same thing, whatever their spacing and capitals.
QString writeKey(const MemoryToolCall& call) {
    return call.name + QLatin1Char('\n') + QString::fromUtf8(normalised(JSONValue(call.args)).serialized());
}

} // namespace

QCoro::Task<ChatTurn::RoundResult> ChatTurn::runRetrieval(QList<MemoryToolCall> calls) {
    QList<std::optional<MemoryToolResult>> slots(calls.size());
    RoundResult round;

    // Memory and app-data tools go to the executor in one list, so its per-request limit holds
    // per round. Writes an earlier attempt of this request made are answered as they were then.
    QList<qsizetype> batchIndexes;
    QList<MemoryToolCall> batch;
    bool anyBatchCall = false;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString& name = calls[i].name;
        if (name == kDescribeTool || name == kScreenCapture)
            continue;
        anyBatchCall = true;
        if (m_journal && writesMemory(name)) {
            const auto done = m_journal->results.constFind(writeKey(calls[i]));
            if (done != m_journal->results.constEnd()) {
                slots[i] = *done;
                continue;
            }
        }
        batchIndexes << i;
        batch << calls[i];
    }
    if (anyBatchCall) {
        const std::shared_ptr<MemoryToolExecuting> executor = service().environment().toolExecutor();
        if (!executor) {
            for (const qsizetype i : batchIndexes)
                slots[i] =
                    MemoryToolResult{calls[i].name, false, QStringLiteral("error: memory tools unavailable")};
        } else if (!batch.isEmpty()) {
            const QList<MemoryToolResult> results = co_await executor->executeAll(batch);
            checkpoint();
            for (qsizetype k = 0; k < batchIndexes.size() && k < results.size(); ++k) {
                const qsizetype i = batchIndexes[k];
                slots[i] = results[k];
                if (m_journal && results[k].ok && writesMemory(calls[i].name))
                    m_journal->results.insert(writeKey(calls[i]), results[k]);
            }
        }
    }

    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].name != kDescribeTool)
            continue;
        const JSONValue requested = JSONValue(calls[i].args)[QStringLiteral("name")];
        const std::optional<LLMToolDefinition> tool =
            requested.isString() ? RurezTools::deferredTool(requested.toString()) : std::nullopt;
        if (tool) {
            round.expanded << tool->name;
            slots[i] = MemoryToolResult{
                kDescribeTool, true,
                tool->name + QStringLiteral(" is now available — call it in your next step. It does: ") +
                    tool->description};
        } else {
            slots[i] = MemoryToolResult{
                kDescribeTool, false,
                QStringLiteral("error: no loadable tool named ") +
                    (requested.isString() ? requested.toString() : QStringLiteral("(missing name)")) +
                    QStringLiteral(" — use a name from the deferred-tools list in the system prompt")};
        }
    }

    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].name != kScreenCapture)
            continue;
        if (m_toolScreenshot) {
            slots[i] = MemoryToolResult{kScreenCapture, false,
                                        QStringLiteral("refused: at most one screen capture per request")};
            continue;
        }
        slots[i] = co_await runScreenCaptureTool();
        checkpoint();
        if (m_toolScreenshot && slots[i]->ok)
            round.freshScreenshot = true;
    }

    for (qsizetype i = 0; i < calls.size(); ++i)
        round.results << slots[i].value_or(
            MemoryToolResult{calls[i].name, false, QStringLiteral("error: not executed")});
    co_return round;
}

QCoro::Task<MemoryToolResult> ChatTurn::runScreenCaptureTool() {
    const std::shared_ptr<ScreenCapturing> capturer = service().environment().capturer();
    if (!capturer)
        co_return MemoryToolResult{kScreenCapture, false,
                                   QStringLiteral("error: screen capture is not available")};
    Capture capture = co_await captureScreen(capturer);
    if (capture.failure)
        co_return MemoryToolResult{kScreenCapture, false,
                                   QStringLiteral("error: ") + describeException(capture.failure)};
    m_toolScreenshot = std::move(capture.shot);
    co_return MemoryToolResult{kScreenCapture, true,
                               QStringLiteral("captured: ") + m_toolScreenshot->description +
                                   QStringLiteral(" — the image is attached to this message")};
}

QCoro::Task<ChatTurn::Capture> ChatTurn::captureScreen(std::shared_ptr<ScreenCapturing> capturer) {
    const QSet<QString> excluded = co_await service().environment().excludedBundleIDs();
    checkpoint();

    Capture capture;
    try {
        capture.shot = co_await capturer->captureForCurrentContext(excluded);
    } catch (const ScreenCaptureError& error) {
        capture.permissionDenied = error.kind() == ScreenCaptureError::Kind::permissionDenied;
        capture.failure = std::current_exception();
    } catch (...) {
        capture.failure = std::current_exception();
    }
    checkpoint();

    if (capture.permissionDenied) {
        co_await service().environment().requestScreenPermission();
        checkpoint();
    }
    if (capture.shot)
        service().setCaptureIndicator(capture.shot->description);
    co_return capture;
}

QList<LLMToolDefinition> ChatTurn::buildToolList(bool retrieval, bool includeScreenCapture,
                                                 bool includeAccountabilityTools, bool includeMemoryTools,
                                                 const QSet<QString>& expanded) {
    if (!retrieval)
        return RurezTools::actionTools();
    QList<LLMToolDefinition> tools =
        RurezTools::retrievalTools(includeScreenCapture, includeAccountabilityTools);
    QStringList loaded(expanded.begin(), expanded.end());
    loaded.sort();
    for (const QString& name : loaded) {
        if (const std::optional<LLMToolDefinition> tool = RurezTools::deferredTool(name))
            tools << *tool;
    }
    if (!includeMemoryTools) {
        tools.removeIf(
            [](const LLMToolDefinition& tool) { return tool.name.startsWith(QLatin1String("memory_")); });
    }
    tools << RurezTools::actionTools();
    return tools;
}

bool ChatTurn::claimsActionWithoutCalling(const QString& text) {
    static const std::array<QLatin1String, 9> kPhrases{
        QLatin1String("proposed"),
        QLatin1String("confirm it in the app"),
        QLatin1String("confirm in the banner"),
        QLatin1String("confirm it in settings"),
        QLatin1String("queued for your confirmation"),
        QLatin1String("waiting for your confirmation"),
        QLatin1String("pending your confirmation"),
        QLatin1String("i've queued"),
        QLatin1String("it's queued"),
    };
    const QString lower = text.toLower();
    return std::any_of(kPhrases.begin(), kPhrases.end(),
                       [&lower](QLatin1String phrase) { return lower.contains(phrase); });
}

QList<RurezAction> ChatTurn::loggedActions(const QList<LLMToolCall>& calls, const Clock& clock) {
    QList<RurezAction> actions;
    for (const LLMToolCall& call : calls) {
        if (!RurezTools::actionToolNames().contains(call.name))
            continue;
        const QList<RurezAction> described = ActionParser::actionsFromToolCall(call, clock);
        if (described.isEmpty())
            rurezLog(QStringLiteral("dropped action call ") + call.name + QStringLiteral(" with args: ") +
                     call.argumentsJSON);
        actions << described;
    }
    return actions;
}

QList<RurezAction> ChatTurn::dedupedActions(const QList<RurezAction>& actions) {
    std::set<QString> proposalIDs;
    std::set<QString> modes;
    QList<RurezAction> kept;
    for (const RurezAction& action : actions) {
        bool fresh = false;
        if (const RurezAction::TemporaryMode* mode = action.temporaryMode()) {
            fresh = modes
                        .insert(QStringLiteral("mode:") + enumName(mode->mode) + QLatin1Char(':') +
                                QString::number(mode->minutes))
                        .second;
        } else if (const RuleProposal* proposal = action.proposal()) {
            fresh = proposalIDs.insert(proposal->proposalId).second;
        }
        if (fresh)
            kept << action;
    }
    return kept;
}

} // namespace wobblefen
