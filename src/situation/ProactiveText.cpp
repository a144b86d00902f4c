#include "situation/ProactiveText.h"

#include "core/Log.h"
#include "llm/LLMError.h"

#include <algorithm>

namespace wobblefen::ProactiveText {

std::shared_ptr<LLMProvider> requireProvider(std::shared_ptr<LLMProvider> provider) {
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    return provider;
}

QString recentChat(const QList<ChatMessage>& messages) {
    QStringList lines;
    const qsizetype first = std::max<qsizetype>(0, messages.size() - kRecentMessages);
    for (qsizetype i = first; i < messages.size(); ++i)
        lines << enumName(messages[i].role) + QStringLiteral(": ") + messages[i].text;
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> request(std::shared_ptr<LLMProvider> provider, QString prompt, int maxOutputTokens) {
    LLMMessage message;
    message.role = LLMMessage::Role::user;
    message.content = std::move(prompt);
    QList<LLMMessage> messages;
    messages << message;
    const LLMCompletion reply =
        co_await provider->completeWithUsage(std::move(messages), std::min(maxOutputTokens, kMaxReplyTokens),
                                             kTemperature, LLMResponseFormat::text());
    rurezLog(QStringLiteral("proactive message taken, shown whole by ") + reply.end.describe());
    co_return reply.text.trimmed();
}

} // namespace wobblefen::ProactiveText
