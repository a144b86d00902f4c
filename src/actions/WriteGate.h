#pragma once

#include "actions/RurezAction.h"
#include "records/RuleProposal.h"
#include "records/VovSettings.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace wobblefen {

// What becomes of one change the model asks for.
struct WriteDecision {
    enum class Kind {
        refuse,  // the write rules refuse it; `reason` says why
        queue,   // it waits for the user's answer on its card
        perform, // the user chose "Allow always" for its class: it is made at once
    };

    Kind kind = Kind::queue;
    QString reason;

    static WriteDecision refuse(QString reason) { return {Kind::refuse, std::move(reason)}; }
    static WriteDecision queue() { return {Kind::queue, {}}; }
    static WriteDecision perform() { return {Kind::perform, {}}; }
    bool operator==(const WriteDecision&) const = default;
};

// The one place that decides whether a change the model asks for is refused, waits for the user or
// is made at once. The chat engine asks it to word what the model is told; the coordinator asks it
// again, against the settings of that moment, before it queues or performs the change.
namespace WriteGate {

// Action classes that always wait for the user, whatever "Allow always" says.
const QSet<QString>& alwaysConfirmClasses();
// Settings keys whose changes always wait for the user, whatever "Allow always" says for settings
// changes.
const QSet<QString>& alwaysConfirmKeys();

// True when a change of this class must wait for the user: always for the classes above, for
// every class while the map is empty, and for a class the map does not name.
bool requiresConfirmation(const QString& actionClass, const QMap<QString, bool>& confirmations);

// Rules and forget requests always wait; a settings change is first checked against `settings`.
WriteDecision decide(const RuleProposal& proposal, const VovSettings& settings);

// The user's earlier answer, confirmed or rejected, that stands for a change so that it is neither
// queued nor made again; nothing when the change will be handled anew.
using EarlierAnswer = std::function<std::optional<RuleProposal::Status>(const RuleProposal&)>;

// The tool result the model reads for the actions of one native action call: refused (with the
// reasons), already answered by the user earlier (by `earlierAnswer`, where given), waiting for the
// user, done without asking, or noted. The settings changes of one call are checked in order on a
// copy of `settings`, as they would be written. No actions (a call that describes none) is an
// error.
QString acknowledgement(const QList<RurezAction>& actions, const VovSettings& settings,
                        const EarlierAnswer& earlierAnswer = {});

} // namespace WriteGate

} // namespace wobblefen
