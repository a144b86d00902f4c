#pragma once

#include "platform/SecretStore.h"

#include <QList>
#include <QMap>
#include <QPair>

namespace wobblefen::test {

// An in-memory keyring. Each operation first yields to the event loop, as the real one does, and
// records what it was asked. Writes can be made to fail, leaving the items as they were.
class FakeSecretStore final : public SecretStore {
public:
    struct Call {
        QString operation; // "read", "write" or "remove"
        QString service;
        QString account;
        bool operator==(const Call&) const = default;
    };

    QCoro::Task<std::optional<QString>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QString value) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    // Direct access that is not recorded as a call.
    void put(const QString& service, const QString& account, const QString& value);
    std::optional<QString> item(const QString& service, const QString& account) const;
    int itemCount() const { return int(m_items.size()); }

    const QList<Call>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    void setFailWrites(bool fail) { m_failWrites = fail; }

private:
    QMap<QPair<QString, QString>, QString> m_items;
    QList<Call> m_calls;
    bool m_failWrites = false;
};

} // namespace wobblefen::test
