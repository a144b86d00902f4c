#pragma once

#include "core/Json.h"
#include "records/AccountabilityRule.h"
#include "records/CoachMode.h"
#include "records/InterventionStyle.h"
#include "records/ProposedCalendarEvent.h"
#include "records/ProposedForget.h"
#include "records/ProposedReminder.h"
#include "records/ProposedSettingsChange.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>
#include <set>
#include <utility>
#include <variant>

namespace wobblefen {

// A change the assistant wants to make for the user, held until the user confirms or rejects it
// (or made at once when the user chose "Allow always" for its action class). Every proposal
// carries the rule fields whatever its kind; the change of the other kinds is in its payload, one
// of the four proposed changes (none for a rule). Read tolerantly of missing keys and strictly of
// types.
struct RuleProposal {
    enum class Kind { rule, calendarEvent, reminder, settingsChange, forgetMemory };
    enum class Status { pending, confirmed, rejected };

    QUuid id;
    // The model's own stable slug for the change, so a retried turn does not propose it twice.
    QString proposalId;
    Kind kind = Kind::rule;
    // The title shown to the user; for a rule, the rule's name.
    QString name;
    QStringList applicationMatch;
    QStringList bundleIDMatch;
    QStringList domainMatch;
    qint64 thresholdMinutes = 0;
    std::set<CoachMode> excludedModes;
    qint64 cooldownMinutes = 120;
    InterventionStyle responseStyle = InterventionStyle::gentle;
    Status status = Status::pending;
    QDateTime createdAt;
    // The change the proposal makes. A proposal whose stored file lacked its payload has none, and
    // its write fails as unsupported.
    std::variant<std::monostate, ProposedCalendarEvent, ProposedReminder, ProposedSettingsChange,
                 ProposedForget>
        payload;

    bool operator==(const RuleProposal&) const = default;

    // The payload as that kind of change; null when the proposal carries another or none.
    const ProposedCalendarEvent* event() const { return std::get_if<ProposedCalendarEvent>(&payload); }
    ProposedCalendarEvent* event() { return std::get_if<ProposedCalendarEvent>(&payload); }
    const ProposedReminder* reminder() const { return std::get_if<ProposedReminder>(&payload); }
    ProposedReminder* reminder() { return std::get_if<ProposedReminder>(&payload); }
    const ProposedSettingsChange* settingsChange() const {
        return std::get_if<ProposedSettingsChange>(&payload);
    }
    ProposedSettingsChange* settingsChange() { return std::get_if<ProposedSettingsChange>(&payload); }
    const ProposedForget* forget() const { return std::get_if<ProposedForget>(&payload); }
    ProposedForget* forget() { return std::get_if<ProposedForget>(&payload); }
    // Whether the payload is the change the kind calls for (a rule calls for none).
    bool hasPayloadOfKind() const;
    // "event", "reminder", "settings" or "forget": the payload a kind calls for, in error texts.
    static QString payloadName(Kind kind);

    // The class under which "Allow always" and the confirmation rules decide whether a change of
    // this kind waits for the user.
    static QString actionClass(Kind kind);

    // An enabled application rule from the rule fields, with a new id, created and updated `now`.
    AccountabilityRule makeRule(const QDateTime& now) const;

    // A proposal stored without createdAt takes `now`, the time of reading.
    static RuleProposal fromJson(const QJsonValue& value, const QDateTime& now);
    static RuleProposal fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};

template <> struct EnumNames<RuleProposal::Kind> {
    static constexpr std::array names{
        std::pair{RuleProposal::Kind::rule, "rule"},
        std::pair{RuleProposal::Kind::calendarEvent, "calendarEvent"},
        std::pair{RuleProposal::Kind::reminder, "reminder"},
        std::pair{RuleProposal::Kind::settingsChange, "settingsChange"},
        std::pair{RuleProposal::Kind::forgetMemory, "forgetMemory"},
    };
};

template <> struct EnumNames<RuleProposal::Status> {
    static constexpr std::array names{
        std::pair{RuleProposal::Status::pending, "pending"},
        std::pair{RuleProposal::Status::confirmed, "confirmed"},
        std::pair{RuleProposal::Status::rejected, "rejected"},
    };
};

} // namespace wobblefen
