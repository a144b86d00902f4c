#include "situation/RuleStore.h"

#include "core/Log.h"

namespace wobblefen {

RuleStore::RuleStore(const std::optional<QString>& directory) {
    if (directory) {
        m_store.emplace(*directory + QStringLiteral("/rules.json"));
        m_rules = m_store->load<QList<AccountabilityRule>>().value_or(QList<AccountabilityRule>());
    }
}

AccountabilityRule RuleStore::add(const AccountabilityRule& rule) {
    m_rules << rule;
    persist();
    return rule;
}

void RuleStore::persist() const {
    if (!m_store)
        return;
    m_store->saveLogged(m_rules, QStringLiteral("rules"));
}

} // namespace wobblefen
