#pragma once

#include "records/AccountabilityRule.h"
#include "records/JSONFileStore.h"

#include <QList>
#include <QString>

#include <optional>

namespace wobblefen {

// The accountability rules, in "rules.json" in the data folder, in the order they were added.
// GUI-thread object; every change writes the whole file.
class RuleStore {
public:
    // No directory: memory only, never writes.
    explicit RuleStore(const std::optional<QString>& directory);

    const QList<AccountabilityRule>& rules() const { return m_rules; }

    // Appends the rule and writes the file; a failed write is logged and the rule kept in memory.
    AccountabilityRule add(const AccountabilityRule& rule);

private:
    void persist() const;

    QList<AccountabilityRule> m_rules;
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
