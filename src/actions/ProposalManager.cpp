#include "actions/ProposalManager.h"

#include "core/Json.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "records/SettingsStore.h"
#include "records/SettingsWriteLogic.h"
#include "situation/RuleStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The whole of "proposals.json". Both keys are required.
struct SavedState {
    QList<RuleProposal> proposals;
    QMap<QString, QUuid> ledger;

    static SavedState fromJson(const QJsonValue& value) {
        const JsonReader r(value, u"SavedState"_s);
        SavedState state;
        const QJsonObject ledger = r.objectValue(u"ledger"_s);
        for (auto it = ledger.begin(); it != ledger.end(); ++it) {
            const auto id = it.value().isString() ? parseUuid(it.value().toString()) : std::nullopt;
            if (!id)
                r.fail(u"ledger"_s, u"expected a UUID for \"%1\""_s.arg(it.key()));
            state.ledger.insert(it.key(), *id);
        }
        state.proposals = r.list<RuleProposal>(u"proposals"_s,
                                               [](const QJsonValue& v) { return RuleProposal::fromJson(v); });
        return state;
    }

    QJsonValue toJson() const {
        QJsonObject ledgerObject;
        for (auto it = ledger.begin(); it != ledger.end(); ++it)
            ledgerObject.insert(it.key(), uuidText(it.value()));
        QJsonObject o;
        o.insert(u"ledger"_s, ledgerObject);
        o.insert(u"proposals"_s,
                 JsonWrite::array(proposals, [](const RuleProposal& p) { return p.toJson(); }));
        return o;
    }
};

bool isSettled(const RuleProposal& proposal) {
    return proposal.status != RuleProposal::Status::pending;
}

// `candidate` is `base` itself or a collision suffix of it ("<base>-<n>").
bool isSameOrSuffixOf(const QString& candidate, const QString& base) {
    if (candidate == base)
        return true;
    if (candidate.size() <= base.size() + 1 || !candidate.startsWith(base) || candidate[base.size()] != u'-')
        return false;
    const QStringView digits = QStringView(candidate).sliced(base.size() + 1);
    return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Whether the rules hold one with what the confirmed proposal asked for, whichever confirmation or
// hand made it; whether it is switched on is the user's to say, not part of the rule asked for.
bool holdsRuleOf(const RuleStore& rules, const RuleProposal& confirmed) {
    const AccountabilityRule asked = confirmed.makeRule(QDateTime());
    return std::any_of(rules.rules().begin(), rules.rules().end(), [&asked](AccountabilityRule rule) {
        rule.id = asked.id;
        rule.enabled = asked.enabled;
        rule.createdAt = asked.createdAt;
        rule.updatedAt = asked.updatedAt;
        return rule == asked;
    });
}

} // namespace

ProposalManager::ProposalManager(const std::optional<QString>& directory, const SettingsStore* settings,
                                 const RuleStore* rules, QObject* parent)
    : QObject(parent), m_settings(settings), m_rules(rules) {
    if (!directory)
        return;
    m_store.emplace(*directory + u"/proposals.json"_s);
    if (const auto state = m_store->load<SavedState>()) {
        m_proposals = state->proposals;
        m_ledger = state->ledger;
    }
}

qsizetype ProposalManager::indexOf(const QString& proposalId) const {
    for (qsizetype i = 0; i < m_proposals.size(); ++i) {
        if (m_proposals[i].proposalId == proposalId)
            return i;
    }
    return -1;
}

RuleProposal ProposalManager::registerProposal(const RuleProposal& proposal) {
    if (const std::optional<RuleProposal> held = standingFor(proposal))
        return *held;
    const qsizetype index = indexOf(proposal.proposalId);
    if (index < 0) {
        m_proposals << proposal;
        persist();
        return proposal;
    }
    // A pending one stands for any request under its id.
    if (!isSettled(m_proposals[index]))
        return m_proposals[index];

    rurezLog(u"proposalId collision on "_s + proposal.proposalId +
             u" \u2014 registering as a new proposal"_s);
    RuleProposal renamed = proposal;
    renamed.proposalId = nextFreeSuffix(proposal.proposalId);
    m_proposals << renamed;
    persist();
    return renamed;
}

QString ProposalManager::nextFreeSuffix(const QString& base) const {
    for (qint64 n = 2;; ++n) {
        const QString candidate = base + u'-' + QString::number(n);
        if (indexOf(candidate) < 0)
            return candidate;
    }
}

QList<RuleProposal> ProposalManager::pendingProposals() const {
    QList<RuleProposal> pending;
    for (const RuleProposal& p : m_proposals) {
        if (!isSettled(p))
            pending << p;
    }
    return pending;
}

std::optional<RuleProposal> ProposalManager::proposal(const QString& proposalId) const {
    const qsizetype index = indexOf(proposalId);
    if (index < 0)
        return std::nullopt;
    return m_proposals[index];
}

ConfirmResult ProposalManager::confirm(const QString& proposalId, RuleStore& rules, const QDateTime& now) {
    if (const auto recorded = m_ledger.constFind(proposalId); recorded != m_ledger.constEnd())
        return ConfirmResult::duplicate(*recorded);
    const qsizetype index = indexOf(proposalId);
    if (index < 0)
        return ConfirmResult::notFound();
    // Whatever is confirmed here becomes a rule; the coordinator sends only rule proposals this way.
    m_proposals[index].status = RuleProposal::Status::confirmed;
    const AccountabilityRule rule = rules.add(m_proposals[index].makeRule(now));
    m_ledger.insert(proposalId, rule.id);
    persist();
    return ConfirmResult::created(rule.id);
}

QCoro::Task<ConfirmResult> ProposalManager::confirm(QString proposalId, Execute execute) {
    QPointer<ProposalManager> self(this);
    // A second confirmation while the first one's write runs waits for it, then answers from the
    // ledger; after a failed write it tries again.
    while (m_inFlight.contains(proposalId)) {
        co_await m_writeFinished.wait();
        if (!self)
            co_return ConfirmResult::notFound();
    }
    if (const auto recorded = m_ledger.constFind(proposalId); recorded != m_ledger.constEnd())
        co_return ConfirmResult::duplicate(*recorded);
    const std::optional<RuleProposal> held = proposal(proposalId);
    if (!held)
        co_return ConfirmResult::notFound();

    m_inFlight.insert(proposalId);
    std::optional<QUuid> writtenID;
    QString failure;
    try {
        writtenID = co_await execute(*held);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return writtenID ? ConfirmResult::created(*writtenID) : ConfirmResult::failed(failure);
    m_inFlight.remove(proposalId);
    m_writeFinished.notify();
    if (!writtenID)
        co_return ConfirmResult::failed(failure);

    // Other calls ran during the write: find the proposal again by its id, not by its old place.
    if (const qsizetype index = indexOf(proposalId); index >= 0)
        m_proposals[index].status = RuleProposal::Status::confirmed;
    m_ledger.insert(proposalId, *writtenID);
    persist();
    co_return ConfirmResult::created(*writtenID);
}

void ProposalManager::reject(const QString& proposalId) {
    const qsizetype index = indexOf(proposalId);
    if (index < 0)
        return;
    m_proposals[index].status = RuleProposal::Status::rejected;
    persist();
}

std::optional<RuleProposal> ProposalManager::standingFor(const RuleProposal& proposal) const {
    // The latest one speaks for the change: a model that repeats itself meets its own last card or
    // the user's last answer, not an older answer the user has since gone past.
    for (auto held = m_proposals.crbegin(); held != m_proposals.crend(); ++held) {
        if (isSameOrSuffixOf(held->proposalId, proposal.proposalId) && payloadEquivalent(*held, proposal))
            return stillStands(*held) ? std::optional(*held) : std::nullopt;
    }
    return std::nullopt;
}

bool ProposalManager::stillStands(const RuleProposal& held) const {
    if (held.status != RuleProposal::Status::confirmed)
        return true;
    if (held.kind == RuleProposal::Kind::rule)
        return !m_rules || holdsRuleOf(*m_rules, held);
    // An event or a reminder written, or memory forgotten, is taken to stand.
    const ProposedSettingsChange* change = held.settingsChange();
    if (!change || !m_settings)
        return true;
    return SettingsWriteLogic::holds(change->key, change->value, m_settings->settings());
}

std::optional<RuleProposal> ProposalManager::earlierAnswer(const RuleProposal& proposal) const {
    const std::optional<RuleProposal> held = standingFor(proposal);
    return held && isSettled(*held) ? held : std::nullopt;
}

QCoro::Task<ConfirmResult> ProposalManager::performOnce(RuleProposal proposal, Execute execute) {
    QPointer<ProposalManager> self(this);
    const QString requested = proposal.proposalId;
    while (m_inFlight.contains(requested)) {
        co_await m_writeFinished.wait();
        if (!self)
            co_return ConfirmResult::notFound();
    }
    if (const std::optional<RuleProposal> held = standingFor(proposal)) {
        switch (held->status) {
        case RuleProposal::Status::confirmed:
            co_return ConfirmResult::duplicate(m_ledger.value(held->proposalId));
        case RuleProposal::Status::rejected:
            co_return ConfirmResult::notFound();
        case RuleProposal::Status::pending:
            co_return co_await confirm(held->proposalId, std::move(execute));
        }
    }

    m_inFlight.insert(requested);
    std::optional<QUuid> writtenID;
    QString failure;
    try {
        writtenID = co_await execute(proposal);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return writtenID ? ConfirmResult::created(*writtenID) : ConfirmResult::failed(failure);
    m_inFlight.remove(requested);
    m_writeFinished.notify();
    if (!writtenID)
        co_return ConfirmResult::failed(failure);

    // Held after the write, not before: a failed write must leave no card behind.
    RuleProposal done = std::move(proposal);
    done.status = RuleProposal::Status::confirmed;
    if (indexOf(requested) >= 0) {
        rurezLog(u"proposalId collision on "_s + requested + u" \u2014 registering as a new proposal"_s);
        done.proposalId = nextFreeSuffix(requested);
    }
    m_proposals << done;
    m_ledger.insert(done.proposalId, *writtenID);
    persist();
    co_return ConfirmResult::created(*writtenID);
}

bool ProposalManager::payloadEquivalent(const RuleProposal& a, const RuleProposal& b) {
    return a.kind == b.kind && a.name == b.name && a.applicationMatch == b.applicationMatch &&
           a.bundleIDMatch == b.bundleIDMatch && a.domainMatch == b.domainMatch &&
           a.thresholdMinutes == b.thresholdMinutes && a.excludedModes == b.excludedModes &&
           a.cooldownMinutes == b.cooldownMinutes && a.responseStyle == b.responseStyle &&
           a.payload == b.payload;
}

void ProposalManager::pruneSettled() {
    std::vector<qsizetype> settled;
    for (qsizetype i = 0; i < m_proposals.size(); ++i) {
        if (isSettled(m_proposals[i]))
            settled.push_back(i);
    }
    if (qsizetype(settled.size()) > kSettledProposalCap) {
        std::stable_sort(settled.begin(), settled.end(), [this](qsizetype x, qsizetype y) {
            return m_proposals[y].createdAt < m_proposals[x].createdAt; // latest first
        });
        QSet<QUuid> kept;
        for (qsizetype i = 0; i < kSettledProposalCap; ++i)
            kept.insert(m_proposals[settled[size_t(i)]].id);
        m_proposals.removeIf([&](const RuleProposal& p) { return isSettled(p) && !kept.contains(p.id); });
    }
    QSet<QString> held;
    for (const RuleProposal& p : m_proposals)
        held.insert(p.proposalId);
    m_ledger.removeIf([&](const auto& entry) { return !held.contains(entry.key()); });
}

void ProposalManager::persist() {
    pruneSettled();
    if (!m_store)
        return;
    m_store->saveLogged(SavedState{m_proposals, m_ledger}, QStringLiteral("proposals"));
}

} // namespace wobblefen
