#include "situation/ProactiveComposer.h"

#include "llm/LLMError.h"
#include "llm/Prompts.h"
#include "situation/ProactiveText.h"

#include <cmath>
#include <limits>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

using Compose = std::function<QCoro::Task<QString>(AccountabilityRule, double)>;

QCoro::Task<QString> composeIfAlive(QPointer<QObject> owner, Compose compose, AccountabilityRule rule,
                                    double durationSeconds) {
    if (!owner)
        throw LLMError::notConfigured(u"vov is shutting down"_s);
    co_return co_await compose(std::move(rule), durationSeconds);
}

} // namespace

ProactiveComposer::ProactiveComposer(ProactiveSources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

std::optional<QString> ProactiveComposer::priorOutcome(const QList<InterventionRecord>& records,
                                                       const QUuid& ruleID) {
    for (const InterventionRecord& record : records) {
        if (record.ruleID == ruleID && record.outcome)
            return enumName(*record.outcome);
    }
    return std::nullopt;
}

int ProactiveComposer::wholeMinutes(double durationSeconds) {
    if (!std::isfinite(durationSeconds))
        return 0;
    const double minutes = std::trunc(durationSeconds / 60.0);
    if (minutes >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (minutes <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(minutes);
}

QCoro::Task<QString> ProactiveComposer::composeIntervention(AccountabilityRule rule, double durationSeconds) {
    QPointer<ProactiveComposer> self(this);
    auto provider = ProactiveText::requireProvider(co_await m_sources.mainProvider());
    if (!self)
        throw LLMError::notConfigured(u"vov is shutting down"_s);

    const VovSettings settings = m_sources.settings();
    const QString memory =
        settings.memoryEnabled ? m_sources.residentMemory(ProactiveText::kMemoryTokens) : QString();
    const QString recentChat = ProactiveText::recentChat(m_sources.chatMessages());
    const std::optional<QString> prior = priorOutcome(m_sources.interventionRecords(), rule.id);
    const std::optional<ActivitySession> session = m_sources.currentSession();
    const QString vovName = session ? session->applicationName : u"an app"_s;
    const MainModelConfig config = m_sources.mainModel();
    const QString prompt =
        Prompts::intervention(rule, wholeMinutes(durationSeconds), vovName, settings.mode, memory, recentChat,
                              prior, settings.roles, settings.companionPersona);
    co_return co_await ProactiveText::request(std::move(provider), prompt, config.maxOutputTokens);
}

Compose composeWhileAlive(QPointer<QObject> owner, Compose compose) {
    return [owner, compose = std::move(compose)](AccountabilityRule rule, double durationSeconds) {
        return composeIfAlive(owner, compose, std::move(rule), durationSeconds);
    };
}

} // namespace wobblefen
