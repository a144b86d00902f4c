#pragma once

#include "core/Clock.h"
#include "core/JSONValue.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

class RurezAction;

// One entry of the "actions" array of a fenced action block, as the model wrote it. Reading is
// strict about types and lenient about presence: null counts as absent, unknown keys are ignored,
// and any value of the wrong JSON type makes the payload (and so the whole block) unreadable.
// Only ever read, never written.
struct ActionPayload {
    struct RulePayload {
        QString name;
        std::optional<QStringList> applicationMatch;
        std::optional<QStringList> bundleIDMatch;
        std::optional<QStringList> domainMatch;
        qint64 thresholdMinutes = 0;
        std::optional<QStringList> excludedModes;
        std::optional<qint64> cooldownMinutes;
        std::optional<QString> responseStyle;

        // Throws DecodeError.
        static RulePayload fromJson(const QJsonValue& value);
        bool operator==(const RulePayload&) const = default;
    };

    QString type;
    std::optional<QString> proposalId;
    std::optional<RulePayload> rule;
    std::optional<QString> mode;
    std::optional<qint64> minutes;
    std::optional<QString> title;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<QString> due;
    std::optional<QString> notes;
    std::optional<QString> calendarName;
    std::optional<QString> key;
    std::optional<JSONValue> value;
    std::optional<QString> persona;
    std::optional<QString> mascot;
    std::optional<QString> colorScheme;
    std::optional<QString> target;
    std::optional<QString> id;
    std::optional<QString> path;
    std::optional<QString> query;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QStringList> tags;

    // Throws DecodeError.
    static ActionPayload fromJson(const QJsonValue& value);
    // The payloads of a block body: an object {"actions": [...]} or a bare array of payloads.
    // Absent when the body is neither.
    static std::optional<QList<ActionPayload>> decodeBlock(const QByteArray& body);

    // The actions this payload asks for; empty when it is not usable (unknown type, missing or
    // empty proposal id, a required value missing or empty, ...).
    QList<RurezAction> toActions(const Clock& clock) const;

    bool operator==(const ActionPayload&) const = default;
};

} // namespace wobblefen
