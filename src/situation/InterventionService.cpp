#include "situation/InterventionService.h"

#include "core/Error.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "llm/LLMError.h"
#include "situation/RuleEngine.h"

#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<QString> composeNotWired(AccountabilityRule, double) {
    throw LLMError::notConfigured(u"compose not wired"_s);
    co_return QString();
}

QString triggerTypeOf(RuleTrigger::Kind kind) {
    return enumName(kind);
}

} // namespace

InterventionService::SavedState InterventionService::SavedState::fromJson(const QJsonValue& value) {
    const JsonReader r(value, u"InterventionService.SavedState"_s);
    SavedState state;
    state.records = r.list<InterventionRecord>(u"records"_s, &InterventionRecord::fromJson);
    const QJsonArray pairs = r.array(u"lastFiredAt"_s);
    if (pairs.size() % 2 != 0)
        r.fail(u"lastFiredAt"_s, u"expected rule ids and dates in pairs"_s);
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        const auto id = parseUuid(pairs[i].toString());
        const auto firedAt = parseIsoDateStrict(pairs[i + 1].toString());
        if (!pairs[i].isString() || !pairs[i + 1].isString() || !id || !firedAt)
            r.fail(u"lastFiredAt"_s, u"expected a rule id and a date at %1"_s.arg(i));
        state.lastFiredAt.insert(*id, *firedAt);
    }
    for (const QString& key : r.stringList(u"firedSessionKeys"_s))
        state.firedSessionKeys.insert(key);
    return state;
}

QJsonValue InterventionService::SavedState::toJson() const {
    QJsonArray pairs;
    // A map keyed by id keeps the pairs in one order, so an unchanged history writes the same bytes.
    for (auto it = lastFiredAt.constBegin(); it != lastFiredAt.constEnd(); ++it) {
        pairs.append(uuidText(it.key()));
        pairs.append(isoDateText(it.value()));
    }
    QStringList keys(firedSessionKeys.constBegin(), firedSessionKeys.constEnd());
    keys.sort();
    QJsonObject o;
    JsonWrite::put(o, u"records"_s,
                   JsonWrite::array(records, [](const InterventionRecord& r) { return r.toJson(); }));
    JsonWrite::put(o, u"lastFiredAt"_s, pairs);
    JsonWrite::put(o, u"firedSessionKeys"_s, keys);
    return o;
}

InterventionService::InterventionService(const std::optional<QString>& directory, Compose compose,
                                         const Clock& clock, QObject* parent)
    : QObject(parent), m_compose(compose ? std::move(compose) : Compose(&composeNotWired)) {
    if (!directory)
        return;
    m_store.emplace(*directory + u"/"_s + QString::fromLatin1(kFileName), clock);
    if (const auto state = m_store->load<SavedState>()) {
        m_records = state->records;
        m_lastFiredAt = state->lastFiredAt;
        m_firedSessionKeys = state->firedSessionKeys;
    }
}

void InterventionService::setCompose(Compose compose) {
    m_compose = compose ? std::move(compose) : Compose(&composeNotWired);
}

QCoro::Task<std::optional<InterventionRecord>> InterventionService::tick(QList<AccountabilityRule> rules,
                                                                         RuleEvaluationContext context) {
    // A tick that came while another waits for its text would find the same rule still unfired.
    if (m_composing)
        co_return std::nullopt;
    std::optional<QUuid> sessionID;
    if (context.currentSession)
        sessionID = context.currentSession->id;
    pruneFiredSessionKeys(sessionID);
    context.lastFiredAt = m_lastFiredAt;
    context.firedSessionKeys = m_firedSessionKeys;
    const auto firing = RuleEngine::firstFire(rules, context);
    if (!firing)
        co_return std::nullopt;

    QPointer<InterventionService> self(this);
    m_composing = true;
    const auto composing = qScopeGuard([self] {
        if (self)
            self->m_composing = false;
    });
    // A copy: the composer may be replaced while this one runs.
    const Compose compose = m_compose;
    QString text;
    try {
        text = co_await compose(firing->rule, firing->durationSeconds);
    } catch (...) {
        rurezLog(u"intervention compose failed"_s, describeException(std::current_exception()));
        throw;
    }
    if (!self)
        co_return std::nullopt;

    InterventionRecord record;
    record.id = newUuid();
    record.ruleID = firing->rule.id;
    record.triggerType = triggerTypeOf(firing->rule.trigger.kind);
    record.firedAt = context.now;
    record.message = text;
    insertRecord(record);
    m_lastFiredAt.insert(firing->rule.id, context.now);
    if (sessionID)
        m_firedSessionKeys.insert(RuleEngine::sessionKey(firing->rule.id, *sessionID));
    persist();
    co_return record;
}

InterventionRecord InterventionService::recordFired(const QString& triggerType, const QDateTime& firedAt,
                                                    const QString& message) {
    InterventionRecord record;
    record.id = newUuid();
    record.triggerType = triggerType;
    record.firedAt = firedAt;
    record.message = message;
    insertRecord(record);
    persist();
    return record;
}

void InterventionService::recordOutcome(const QUuid& recordID, InterventionOutcome outcome,
                                        const std::optional<QString>& userResponse) {
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [&recordID](const InterventionRecord& r) { return r.id == recordID; });
    if (found == m_records.end())
        return;
    found->outcome = outcome;
    found->userResponse = userResponse;
    persist();
}

QList<InterventionRecord> InterventionService::recentRecords(int limit) const {
    return m_records.mid(0, std::max(limit, 0));
}

QString InterventionService::proactiveMessagesText() const {
    if (m_records.isEmpty())
        return u"no proactive messages yet"_s;
    QStringList lines;
    for (const InterventionRecord& record : recentRecords(kToolTextRecords)) {
        QString line = u"- "_s + isoDateText(record.firedAt) + u": "_s + record.message;
        if (record.outcome)
            line += u" ["_s + enumName(*record.outcome) + u"]"_s;
        lines << line;
    }
    return lines.join(u'\n');
}

void InterventionService::pruneFiredSessionKeys(const std::optional<QUuid>& currentSessionID) {
    const qsizetype before = m_firedSessionKeys.size();
    if (!currentSessionID) {
        m_firedSessionKeys.clear();
    } else {
        const QString suffix = uuidText(*currentSessionID);
        m_firedSessionKeys.removeIf([&suffix](const QString& key) { return !key.endsWith(suffix); });
    }
    if (m_firedSessionKeys.size() != before)
        persist();
}

void InterventionService::insertRecord(const InterventionRecord& record) {
    m_records.prepend(record);
    if (m_records.size() > kMaxRecords)
        m_records.resize(kMaxRecords);
}

void InterventionService::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(SavedState{m_records, m_lastFiredAt, m_firedSessionKeys}, u"interventions"_s);
}

} // namespace wobblefen
