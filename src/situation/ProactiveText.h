#pragma once

#include "llm/LLMProvider.h"
#include "records/ChatMessage.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace wobblefen {

// What the companion's three proactive texts (rule check-ins, deadline check-ins, the daily
// briefing) share: the provider check, the recent-conversation text and the one request.
namespace ProactiveText {

constexpr int kRecentMessages = 6;
constexpr int kMaxReplyTokens = 300;
constexpr double kTemperature = 0.7;
// The budget of the resident memory put into the prompts.
constexpr int kMemoryTokens = 10000;

// The main provider, or throws LLMError::notConfigured("main model not configured").
std::shared_ptr<LLMProvider> requireProvider(std::shared_ptr<LLMProvider> provider);

// The last six messages (all when fewer), one "role: text" line each.
QString recentChat(const QList<ChatMessage>& messages);

// Sends the prompt as one user message (at most min(maxOutputTokens, 300) tokens, temperature 0.7,
// plain text) and returns the reply trimmed of white space; the provider's error passes through.
QCoro::Task<QString> request(std::shared_ptr<LLMProvider> provider, QString prompt, int maxOutputTokens);

} // namespace ProactiveText

} // namespace wobblefen
