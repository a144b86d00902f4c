#pragma once

#include "core/Clock.h"
#include "records/AccountabilityRule.h"
#include "records/JSONFileStore.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// The accountability rules, in "rules.json" in the data folder, in the order they were added.
// GUI-thread object; every change writes the whole file. A file that does not decode is set aside
// and the list starts empty; the next change writes a good file.
class RuleStore {
public:
    // No directory: memory only, never writes. `clock` stamps `updatedAt` and must outlive the store.
    explicit RuleStore(const std::optional<QString>& directory, const Clock& clock = Clock::system());

    const QList<AccountabilityRule>& rules() const { return m_rules; }

    // Appends the rule and writes the file; a failed write is logged and the rule kept in memory.
    AccountabilityRule add(const AccountabilityRule& rule);
    // Replaces the first rule with the same id by `rule`, stamped as updated now, and writes; an
    // unknown id changes and writes nothing.
    void update(const AccountabilityRule& rule);
    // Removes every rule with the id and writes, also when none was removed.
    void remove(const QUuid& id);
    // Switches the first rule with the id on or off, stamped as updated now, and writes; an unknown
    // id changes and writes nothing.
    void setEnabled(bool enabled, const QUuid& id);

    // Writes the whole list; a failure is logged as "failed to persist rules" and the list kept.
    void persist() const;

private:
    qsizetype indexOf(const QUuid& id) const;

    const Clock* m_clock;
    QList<AccountabilityRule> m_rules;
    std::optional<JSONFileStore> m_store;
};

} // namespace wobblefen
