#pragma once

#include "core/Clock.h"
#include "records/AccountabilityRule.h"
#include "records/InterventionOutcome.h"
#include "records/InterventionRecord.h"
#include "records/JSONFileStore.h"
#include "situation/RuleEvaluationContext.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace wobblefen {

// The log of the companion's proactive messages (newest first, at most 100) and the firing history
// of accountability rules, in "interventions.json". Runs the rule tick: evaluates the rules with its
// own history, asks the composer for the check-in text and records the firing. GUI-thread object;
// every change writes the whole file.
class InterventionService final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecords = 100;
    // Records in the model's tool text, and in the list the coordinator publishes.
    static constexpr int kToolTextRecords = 5;
    static constexpr const char* kFileName = "interventions.json";

    // Writes the text of a rule check-in from the rule and its matched seconds; may throw.
    using Compose = std::function<QCoro::Task<QString>(AccountabilityRule rule, double durationSeconds)>;

    // The file's root object. Reading is strict: all three keys are required, and `lastFiredAt` is
    // the flat array of alternating rule id and date that stored files and synced peers hold.
    struct SavedState {
        QList<InterventionRecord> records;
        QMap<QUuid, QDateTime> lastFiredAt;
        QSet<QString> firedSessionKeys;

        bool operator==(const SavedState&) const = default;
        static SavedState fromJson(const QJsonValue& value);
        QJsonValue toJson() const;
    };

    // No directory: memory only. A loaded log is taken as it stands (not cut to 100). Without a
    // composer, composing fails with the model error "compose not wired".
    explicit InterventionService(const std::optional<QString>& directory, Compose compose = {},
                                 const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const QList<InterventionRecord>& records() const { return m_records; }
    const QMap<QUuid, QDateTime>& lastFiredAt() const { return m_lastFiredAt; }
    const QSet<QString>& firedSessionKeys() const { return m_firedSessionKeys; }

    void setCompose(Compose compose);

    // Evaluates the rules against the context (its history fields replaced by the service's own)
    // and, when one fires, composes and records its check-in and returns the record. Nothing while
    // another tick waits for its composer, so one firing cannot be composed twice. A composer
    // failure is logged and rethrown; nothing is recorded then.
    QCoro::Task<std::optional<InterventionRecord>> tick(QList<AccountabilityRule> rules,
                                                        RuleEvaluationContext context);
    bool isComposing() const { return m_composing; }

    // Adds a record without a rule at the front (the briefing and deadline check-ins) and writes.
    InterventionRecord recordFired(const QString& triggerType, const QDateTime& firedAt,
                                   const QString& message);
    // Sets the outcome and response (none clears it) of the first record with the id and writes;
    // an unknown id changes and writes nothing.
    void recordOutcome(const QUuid& recordID, InterventionOutcome outcome,
                       const std::optional<QString>& userResponse);
    // The newest `limit` records.
    QList<InterventionRecord> recentRecords(int limit) const;
    // The model's tool text of recent proactive messages: the 5 newest, one line each,
    // "- <firedAt>: <message>" and " [<outcome>]" when the user answered; "no proactive messages yet"
    // without any.
    QString proactiveMessagesText() const;

private:
    void pruneFiredSessionKeys(const std::optional<QUuid>& currentSessionID);
    void insertRecord(const InterventionRecord& record);
    void persist() const;

    QList<InterventionRecord> m_records;
    QMap<QUuid, QDateTime> m_lastFiredAt;
    QSet<QString> m_firedSessionKeys;
    Compose m_compose;
    std::optional<JSONFileStore> m_store;
    bool m_composing = false;
};

} // namespace wobblefen
