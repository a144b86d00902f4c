#pragma once

#include "core/Async.h"
#include "records/JSONFileStore.h"
#include "records/RuleProposal.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace wobblefen {

class RuleStore;
class SettingsStore;

// The outcome of confirming a proposal.
struct ConfirmResult {
    enum class Kind {
        created,   // carried out; ruleID is the new rule's id or the id the write returned
        duplicate, // already confirmed; ruleID is the id recorded then, nothing was done
        failed,    // the write threw; message is its description
        notFound,  // no held proposal has the proposal id
    };

    Kind kind = Kind::notFound;
    QUuid ruleID;
    QString message;

    static ConfirmResult created(const QUuid& ruleID) { return {Kind::created, ruleID, {}}; }
    static ConfirmResult duplicate(const QUuid& ruleID) { return {Kind::duplicate, ruleID, {}}; }
    static ConfirmResult failed(const QString& message) { return {Kind::failed, {}, message}; }
    static ConfirmResult notFound() { return {}; }

    bool operator==(const ConfirmResult&) const = default;
};

// The changes the model asked for that wait for (or got) the user's answer, with a ledger of what
// each confirmation created so that no proposal is carried out twice; kept in "proposals.json".
// GUI-thread object; every change writes the whole file.
class ProposalManager final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettledProposalCap = 100;

    // Performs a confirmed write and returns an id for the ledger; throws when it cannot.
    using Execute = std::function<QCoro::Task<QUuid>(RuleProposal)>;

    // No directory: memory only, never writes. Loading neither prunes nor writes. `settings` tells
    // whether a confirmed settings change still holds, and `rules` whether a confirmed rule does;
    // without one, every change of its kind is taken to hold. Each must outlive the calls made on
    // the manager.
    explicit ProposalManager(const std::optional<QString>& directory, const SettingsStore* settings = nullptr,
                             const RuleStore* rules = nullptr, QObject* parent = nullptr);

    // Every proposal held, in registration order.
    const QList<RuleProposal>& proposals() const { return m_proposals; }
    // Proposal id → id of what its confirmation created.
    const QMap<QString, QUuid>& ledger() const { return m_ledger; }

    // Queues the proposal unless a held one stands for it, and returns the proposal that now stands
    // for it: the passed one (same `id`, perhaps under a suffixed proposal id) when it was queued.
    // The latest held proposal of the same change stands for it (see standingFor); failing that, a
    // pending proposal under its id stands for any request, else the request is queued under a free
    // suffix of the id.
    RuleProposal registerProposal(const RuleProposal& proposal);
    QList<RuleProposal> pendingProposals() const;
    std::optional<RuleProposal> proposal(const QString& proposalId) const;

    // Turns the proposal into an accountability rule in `rules`.
    ConfirmResult confirm(const QString& proposalId, RuleStore& rules, const QDateTime& now);
    // Carries the proposal out through `execute`. A confirmation of a proposal whose write is under
    // way waits for it and then answers from the ledger, so the write is made once.
    QCoro::Task<ConfirmResult> confirm(QString proposalId, Execute execute);
    void reject(const QString& proposalId);
    // Carries out, through `execute`, a change the user lets through without asking: exactly this
    // proposal is written, once. A held proposal of the same change that stands for it (see
    // standingFor) is answered instead: confirmed, `duplicate`; pending, it is confirmed; rejected,
    // nothing is done (`notFound`). A write that fails leaves nothing behind; one that succeeds is
    // held as confirmed, under a free suffix of the proposal id when another proposal holds that id.
    QCoro::Task<ConfirmResult> performOnce(RuleProposal proposal, Execute execute);

    // The user's earlier answer, confirmed or rejected, that stands for this request, so that it is
    // neither queued nor made again; nothing when it would be (a pending card stands as itself).
    std::optional<RuleProposal> earlierAnswer(const RuleProposal& proposal) const;

    // Whether two proposals ask for the same change (ids, status and creation time aside).
    static bool payloadEquivalent(const RuleProposal& a, const RuleProposal& b);

private:
    qsizetype indexOf(const QString& proposalId) const;
    // The latest held proposal of the same change (under this proposal id or a collision suffix of
    // it), when it still stands for a request asked again: pending or rejected, or confirmed and
    // still in effect. Nothing when there is none, or it was confirmed and has been undone since.
    std::optional<RuleProposal> standingFor(const RuleProposal& proposal) const;
    // False for a confirmed settings change whose value the settings no longer hold, and for a
    // confirmed rule the rule store no longer holds as it was confirmed (deleted or changed since).
    bool stillStands(const RuleProposal& held) const;
    QString nextFreeSuffix(const QString& base) const;
    void pruneSettled();
    void persist();

    QList<RuleProposal> m_proposals;
    QMap<QString, QUuid> m_ledger;
    std::optional<JSONFileStore> m_store;
    const SettingsStore* m_settings = nullptr;
    const RuleStore* m_rules = nullptr;
    // Proposal ids whose write is running; set before the write's first suspension.
    QSet<QString> m_inFlight;
    AsyncNotifier m_writeFinished;
};

} // namespace wobblefen
