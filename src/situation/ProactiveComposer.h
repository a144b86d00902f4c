#pragma once

#include "core/SystemZone.h"
#include "llm/LLMProvider.h"
#include "memory/ReferenceItem.h"
#include "records/AccountabilityRule.h"
#include "records/ActivitySession.h"
#include "records/ChatMessage.h"
#include "records/CoachMode.h"
#include "records/InterventionRecord.h"
#include "records/MainModelConfig.h"
#include "records/VovSettings.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// Where the proactive texts read what they are written from, each asked afresh at every use. The
// coordinator fills it from its stores; tests give their own.
struct ProactiveSources {
    std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()> mainProvider;
    std::function<MainModelConfig()> mainModel;
    std::function<VovSettings()> settings;
    // The resident memory within a token budget.
    std::function<QString(int maxTokens)> residentMemory;
    // The chat history, oldest first.
    std::function<QList<ChatMessage>()> chatMessages;
    // The intervention log, newest first.
    std::function<QList<InterventionRecord>()> interventionRecords;
    // The open activity session.
    std::function<std::optional<ActivitySession>()> currentSession;
    // The items of one reference section.
    std::function<QList<ReferenceItem>(const QString& path)> referenceItems;
    // The user's zone as it is now: the day of today's events; dates in the prompts are shown in it.
    std::function<QTimeZone()> zone = systemZone;
};

// Writes the companion's proactive texts through the main model. Changes nothing. GUI-thread object:
// a text still being written when it goes ends without touching it.
class ProactiveComposer final : public QObject {
    Q_OBJECT
public:
    explicit ProactiveComposer(ProactiveSources sources, QObject* parent = nullptr);

    // The accountability check-in for a rule that fired after `durationSeconds` in the open
    // application ("an app" without one). Memory goes in only while the memory switch is on. Throws
    // LLMError::notConfigured("main model not configured") without a main provider, or the
    // provider's error.
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double durationSeconds);

    // A short reminder of a deadline item due at `dueAt`, mentioning `mode`. Memory always goes in.
    // Throws as composeIntervention does.
    QCoro::Task<QString> composeDeadlineCheckin(ReferenceItem item, QDateTime dueAt, QDateTime now,
                                                CoachMode mode);

    // The day's opener: deadlines due within 48 hours (and how many more this week), today's
    // remaining events and reminders due within a day, each only while its sync is on. Memory always
    // goes in. Throws as composeIntervention does.
    QCoro::Task<QString> composeDailyBriefing(QDateTime now);

    // Whole hours from `now` to `dueAt`, truncated, at least 1.
    static int hoursLeft(const QDateTime& now, const QDateTime& dueAt);
    // The three line texts of the briefing and the count of further deadlines this week.
    struct BriefingLines {
        QString deadlines;
        QString events;
        QString reminders;
        int weekAheadCount = 0;
    };
    BriefingLines briefingLines(const QDateTime& now, const VovSettings& settings) const;

    // The outcome of the newest record of the rule that has one, as its raw name.
    static std::optional<QString> priorOutcome(const QList<InterventionRecord>& records, const QUuid& ruleID);
    // Whole minutes, truncated toward zero; a duration that is not finite counts as 0, and one beyond
    // the int range as its bound.
    static int wholeMinutes(double durationSeconds);

private:
    ProactiveSources m_sources;
};

// The compose operation of the intervention log for an owner that may go first: while `owner`
// lives it runs `compose`, after that it fails with LLMError::notConfigured("vov is shutting down").
std::function<QCoro::Task<QString>(AccountabilityRule, double)>
composeWhileAlive(QPointer<QObject> owner,
                  std::function<QCoro::Task<QString>(AccountabilityRule, double)> compose);

} // namespace wobblefen
