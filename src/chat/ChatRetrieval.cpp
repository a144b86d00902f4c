#include "chat/ChatTurn.h"
#include "chat/TurnCancelled.h"
#include "llm/RurezTools.h"
#include "platform/ScreenCaptureError.h"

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

QCoro::Task<ChatService::RoundResult> ChatService::runRetrieval(QList<MemoryToolCall> calls,
                                                                std::shared_ptr<Turn> turn) {
    QPointer<ChatService> self(this);
    const CancelToken cancel = turn->context.cancel;
    QList<std::optional<MemoryToolResult>> slots(calls.size());
    RoundResult round;

    // Memory and app-data tools go to the executor in one list, so its per-request limit holds
    // per round. Writes an earlier attempt of this request made are answered as they were then.
    const std::shared_ptr<WriteJournal> journal = turn->context.journal;
    QList<qsizetype> batchIndexes;
    QList<MemoryToolCall> batch;
    bool anyBatchCall = false;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const QString& name = calls[i].name;
        if (name == kDescribeTool || name == kScreenCapture)
            continue;
        anyBatchCall = true;
        if (journal && writesMemory(name)) {
            const auto done = journal->results.constFind(writeKey(calls[i]));
            if (done != journal->results.constEnd()) {
                slots[i] = *done;
                continue;
            }
        }
        batchIndexes << i;
        batch << calls[i];
    }
    if (anyBatchCall) {
        const std::shared_ptr<MemoryToolExecuting> executor = m_collaborators.toolExecutor();
        if (!executor) {
            for (const qsizetype i : batchIndexes)
                slots[i] =
                    MemoryToolResult{calls[i].name, false, QStringLiteral("error: memory tools unavailable")};
        } else if (!batch.isEmpty()) {
            const QList<MemoryToolResult> results = co_await executor->executeAll(batch);
            checkpoint(self, cancel);
            for (qsizetype k = 0; k < batchIndexes.size() && k < results.size(); ++k) {
                const qsizetype i = batchIndexes[k];
                slots[i] = results[k];
                if (journal && results[k].ok && writesMemory(calls[i].name))
                    journal->results.insert(writeKey(calls[i]), results[k]);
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
        if (turn->toolScreenshot) {
            slots[i] = MemoryToolResult{kScreenCapture, false,
                                        QStringLiteral("refused: at most one screen capture per request")};
            continue;
        }
        CaptureResult capture = co_await runScreenCapture();
        checkpoint(self, cancel);
        slots[i] = capture.result;
        if (capture.shot) {
            turn->toolScreenshot = std::move(capture.shot);
            round.freshScreenshot = true;
        }
    }

    for (qsizetype i = 0; i < calls.size(); ++i)
        round.results << slots[i].value_or(
            MemoryToolResult{calls[i].name, false, QStringLiteral("error: not executed")});
    co_return round;
}

QCoro::Task<ChatService::CaptureResult> ChatService::runScreenCapture() {
    QPointer<ChatService> self(this);
    const std::shared_ptr<ScreenCapturing> capturer = m_collaborators.capturer;
    if (!capturer)
        co_return CaptureResult{
            MemoryToolResult{kScreenCapture, false, QStringLiteral("error: screen capture is not available")},
            std::nullopt};

    const auto excludedBundleIDs = m_collaborators.excludedBundleIDs;
    const QSet<QString> excluded = co_await excludedBundleIDs();
    if (!self)
        throw TurnCancelled();

    std::optional<CapturedScreenshot> shot;
    std::exception_ptr failure;
    bool permissionDenied = false;
    try {
        shot = co_await capturer->captureForCurrentContext(excluded);
    } catch (const ScreenCaptureError& error) {
        permissionDenied = error.kind() == ScreenCaptureError::Kind::permissionDenied;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw TurnCancelled();

    if (failure) {
        if (permissionDenied) {
            if (const auto request = m_requestScreenPermission) {
                co_await request();
                if (!self)
                    throw TurnCancelled();
            }
        }
        co_return CaptureResult{
            MemoryToolResult{kScreenCapture, false, QStringLiteral("error: ") + describeException(failure)},
            std::nullopt};
    }
    setCaptureIndicator(shot->description);
    co_return CaptureResult{MemoryToolResult{kScreenCapture, true,
                                             QStringLiteral("captured: ") + shot->description +
                                                 QStringLiteral(" — the image is attached to this message")},
                            std::move(shot)};
}

} // namespace wobblefen
