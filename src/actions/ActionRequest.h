#pragma once

#include "actions/RurezAction.h"
#include "core/Clock.h"
#include "core/JSONValue.h"
#include "records/ProposedForget.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// One action the model asked for, as read from an entry of a fenced action block or from the
// arguments of a native action call; both are then turned into actions the same way.
//
// The fenced form is read strictly about types and leniently about presence: null counts as absent,
// unknown keys are ignored, and a value of the wrong JSON type makes the entry (and so the whole
// block) unreadable. The native form is read leniently: a value of the wrong type counts as
// absent, an empty text too, and minutes are clamped into 1...10080.
struct ActionRequest {
    struct Rule {
        QString name;
        QStringList applicationMatch;
        QStringList bundleIDMatch;
        QStringList domainMatch;
        qint64 thresholdMinutes = 0;
        QStringList excludedModes; // names; those that are no mode are skipped
        qint64 cooldownMinutes = 120;
        std::optional<QString> responseStyle;

        bool operator==(const Rule&) const = default;
    };

    QString type;
    std::optional<QString> proposalId;
    std::optional<Rule> rule;
    std::optional<QString> mode;
    qint64 minutes = 60;
    std::optional<QString> title;
    std::optional<QString> start;
    std::optional<QString> end;
    std::optional<QString> due;
    std::optional<QString> notes;
    std::optional<QString> calendarName;
    std::optional<QString> key;
    std::optional<JSONValue> value;
    // The fenced form names a settings change by the value as the model wrote it, the native
    // form by the value after a JSON text inside a string has been read.
    bool nameShowsConvertedValue = false;
    std::optional<QString> persona;
    std::optional<QString> mascot;
    std::optional<QString> colorScheme;
    std::optional<QString> target;
    ForgetFilter forget;

    bool operator==(const ActionRequest&) const = default;

    // One entry of a fenced block. Throws DecodeError.
    static ActionRequest fromJson(const QJsonValue& value);
    // The entries of a block body: an object {"actions": [...]} or a bare array of entries. Absent
    // when the body is neither, or any entry does not read.
    static std::optional<QList<ActionRequest>> readBlock(const QByteArray& body);
    // The arguments of a native call named like an action type; absent for an empty argument map.
    static std::optional<ActionRequest> fromToolArguments(const QString& name,
                                                          const JSONValue::Object& arguments);

    // The actions this request asks for; empty when it is not usable (unknown type, missing or
    // empty proposal id, a required value missing or empty, ...). Proposals get a fresh UUID and
    // the clock's current time.
    QList<RurezAction> actions(const Clock& clock) const;
};

} // namespace wobblefen
