#pragma once

#include "actions/ActionPayload.h"
#include "actions/RurezAction.h"
#include "core/Clock.h"
#include "core/JSONValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen::ActionBuilder {

// What one action request says once its values have been read, strictly from a fenced payload
// or leniently from a native tool call's arguments; both ways then build the same actions.
struct Request {
    struct Rule {
        QString name;
        QStringList applicationMatch;
        QStringList bundleIDMatch;
        QStringList domainMatch;
        qint64 thresholdMinutes = 0;
        QStringList excludedModes; // names; those that are no mode are skipped
        qint64 cooldownMinutes = 120;
        std::optional<QString> responseStyle;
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
    std::optional<QString> id;
    std::optional<QString> path;
    std::optional<QString> query;
    std::optional<QString> from;
    std::optional<QString> to;
    std::optional<QStringList> tags;
};

Request fromPayload(const ActionPayload& payload);
// Absent for an empty argument map.
std::optional<Request> fromToolArguments(const QString& name, const JSONValue::Object& arguments);

// The actions of one request; empty when it is not usable. Proposals get a fresh UUID and the
// clock's current time.
QList<RurezAction> build(const Request& request, const Clock& clock);

} // namespace wobblefen::ActionBuilder
