#include "situation/RuleStore.h"

#include "core/Log.h"

namespace wobblefen {

RuleStore::RuleStore(const std::optional<QString>& directory, const Clock& clock) : m_clock(&clock) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/rules.json"), clock);
        m_rules = m_store->load<QList<AccountabilityRule>>().value_or(QList<AccountabilityRule>());
    }
}

AccountabilityRule RuleStore::add(const AccountabilityRule& rule) {
    m_rules << rule;
    persist();
    return rule;
}

void RuleStore::update(const AccountabilityRule& rule) {
    const qsizetype index = indexOf(rule.id);
    if (index < 0)
        return;
    m_rules[index] = rule;
    m_rules[index].updatedAt = m_clock->now();
    persist();
}

void RuleStore::remove(const QUuid& id) {
    m_rules.removeIf([&id](const AccountabilityRule& rule) { return rule.id == id; });
    persist();
}

void RuleStore::setEnabled(bool enabled, const QUuid& id) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return;
    m_rules[index].enabled = enabled;
    m_rules[index].updatedAt = m_clock->now();
    persist();
}

void RuleStore::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(m_rules, QStringLiteral("rules"));
}

qsizetype RuleStore::indexOf(const QUuid& id) const {
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].id == id)
            return i;
    }
    return -1;
}

} // namespace wobblefen
