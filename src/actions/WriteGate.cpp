#include "actions/WriteGate.h"

#include "records/ActionAutonomy.h"
#include "records/SettingsWriteLogic.h"

namespace wobblefen::WriteGate {

using namespace Qt::StringLiterals;

namespace {

const QString kPendingText = u"registered as a pending proposal — it awaits the user's confirmation in the "
                             u"app; do not claim it is active or done"_s;
const QString kAutoApprovedText =
    u"auto-approved — the user chose \"Allow always\" for this kind of change, so no banner appears: it "
    u"applies when this turn completes and the app posts the outcome in chat. You may say it is done; "
    u"do NOT ask the user to confirm anything"_s;
const QString kNotedText = u"noted — applied when this turn completes"_s;
// Nothing is queued or changed for these, so the model must not tell the user otherwise.
const QString kConfirmedEarlierText = u"already confirmed by the user earlier — nothing new was queued and "
                                      u"nothing changes now"_s;
const QString kRejectedEarlierText = u"already rejected by the user earlier — nothing new was queued and "
                                     u"nothing changes now"_s;

} // namespace

const QSet<QString>& alwaysConfirmClasses() {
    static const QSet<QString> classes{
        u"memory_delete_all"_s,
        u"activity_delete_history"_s,
        u"data_source_remove"_s,
        ActionAutonomy::kMemoryForget,
    };
    return classes;
}

const QSet<QString>& alwaysConfirmKeys() {
    // The Canvas URL decides where the Canvas token is sent, so it never changes unasked.
    static const QSet<QString> keys{u"cloudSyncEnabled"_s, u"excludedBundleIDs"_s, u"vovDataSources"_s,
                                    u"canvasBaseURL"_s};
    return keys;
}

bool requiresConfirmation(const QString& actionClass, const QMap<QString, bool>& confirmations) {
    if (alwaysConfirmClasses().contains(actionClass) || confirmations.isEmpty())
        return true;
    return confirmations.value(actionClass, true);
}

WriteDecision decide(const RuleProposal& proposal, const VovSettings& settings) {
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
    case RuleProposal::Kind::forgetMemory:
        // A rule becomes one only through its card; a forget request is never carried out unseen.
        return WriteDecision::queue();
    case RuleProposal::Kind::settingsChange:
        if (const ProposedSettingsChange* change = proposal.settingsChange()) {
            if (const auto reason = SettingsWriteLogic::validate(change->key, change->value, settings))
                return WriteDecision::refuse(*reason);
            if (alwaysConfirmKeys().contains(change->key))
                return WriteDecision::queue();
        }
        break;
    case RuleProposal::Kind::calendarEvent:
    case RuleProposal::Kind::reminder:
        break;
    }
    if (requiresConfirmation(RuleProposal::actionClass(proposal.kind), settings.actionConfirmations))
        return WriteDecision::queue();
    return WriteDecision::perform();
}

QString acknowledgement(const QList<RurezAction>& actions, const VovSettings& settings,
                        const EarlierAnswer& earlierAnswer) {
    if (actions.isEmpty())
        return u"error: missing or invalid arguments — nothing was registered"_s;
    VovSettings scratch = settings;
    QStringList refusals;
    qsizetype answered = 0;
    bool confirmedEarlier = false;
    bool rejectedEarlier = false;
    bool waits = false;
    bool performs = false;
    for (const RurezAction& action : actions) {
        const RuleProposal* proposal = action.proposal();
        if (!proposal)
            continue; // a temporary mode is only noted
        const WriteDecision decision = decide(*proposal, scratch);
        if (decision.kind == WriteDecision::Kind::refuse) {
            refusals << decision.reason;
            continue;
        }
        if (const auto status = earlierAnswer ? earlierAnswer(*proposal) : std::nullopt) {
            ++answered;
            (*status == RuleProposal::Status::rejected ? rejectedEarlier : confirmedEarlier) = true;
            continue;
        }
        (decision.kind == WriteDecision::Kind::perform ? performs : waits) = true;
        // Later changes of the same call are checked against this one made.
        if (const ProposedSettingsChange* change = proposal->settingsChange())
            SettingsWriteLogic::apply(change->key, change->value, scratch);
    }
    const QString accepted = waits ? kPendingText : performs ? kAutoApprovedText : kNotedText;
    QStringList parts;
    if (!refusals.isEmpty())
        parts << u"refused: "_s + refusals.join(u"; "_s);
    if (confirmedEarlier)
        parts << kConfirmedEarlierText;
    if (rejectedEarlier)
        parts << kRejectedEarlierText;
    if (parts.isEmpty())
        return accepted;
    const QString text = parts.join(u"; "_s);
    if (refusals.size() + answered < actions.size())
        return text + u" — the rest of this call was "_s + accepted;
    return answered == 0 ? text + u" — nothing was registered"_s : text;
}

} // namespace wobblefen::WriteGate
