#pragma once

#include "llm/LLMToolDefinition.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace wobblefen {

// Every tool the chat model may call natively: read-only retrieval over memory and the user's
// folders, the screenshot tool, and the actions that become proposals. The fenced protocol of the
// system prompt describes the same tools in prose.
namespace RurezTools {

// The six retrieval tools always offered, then the accountability tools, then screen_capture.
QList<LLMToolDefinition> retrievalTools(bool includeScreenCapture, bool includeAccountabilityTools);
// Offered only once the model has loaded them through describe_tool.
const QList<LLMToolDefinition>& deferredRetrievalTools();
// The deferred tool of exactly that name (case-sensitive), or nothing.
std::optional<LLMToolDefinition> deferredTool(const QString& name);
// The seven action tools.
QList<LLMToolDefinition> actionTools();
// The action tool names plus propose_rule, which no list offers but which is still an action.
const QSet<QString>& actionToolNames();
// Splits a reply's native tool calls into actions and retrieval calls.
bool isActionTool(const QString& name);

} // namespace RurezTools
} // namespace wobblefen
