#pragma once

#include "llm/LLMProvider.h"

#include <QList>
#include <QString>

#include <utility>

namespace wobblefen::test {

// A model that answers only when the test says: every call is held open until answer() gives the
// text of all calls still waiting. For steps that must stay busy while fake time passes.
class HeldModelProvider final : public LLMProvider {
public:
    LLMConfiguration configuration() const override {
        return {.providerName = QStringLiteral("held"),
                .baseURL = QUrl(),
                .modelID = QStringLiteral("held-model")};
    }

    EventStream<LLMStreamEvent> streamChat(QList<LLMMessage>, qint64, double, LLMResponseFormat,
                                           QList<LLMToolDefinition>) override {
        ++m_calls;
        m_waiting << EventStream<LLMStreamEvent>();
        return m_waiting.last();
    }

    // Calls made so far.
    int calls() const { return m_calls; }
    void answer(const QString& text) {
        for (const EventStream<LLMStreamEvent>& stream : std::exchange(m_waiting, {})) {
            stream.push(LLMStreamEvent::token(text));
            stream.push(LLMStreamEvent::finished({.finishReason = true}));
            stream.finish();
        }
    }

private:
    int m_calls = 0;
    QList<EventStream<LLMStreamEvent>> m_waiting;
};

} // namespace wobblefen::test
