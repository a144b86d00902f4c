#include "records/KeychainHelper.h"

#include "core/Log.h"

#include <QStringList>

#include <utility>

namespace wobblefen {

namespace {

// Each operation holds the store in its own frame and reads the switch before it starts.

QCoro::Task<std::optional<QString>> readItem(std::shared_ptr<SecretStore> store, bool disabled,
                                             QString service, QString account) {
    if (disabled)
        co_return std::nullopt;
    co_return co_await store->read(std::move(service), std::move(account));
}

QCoro::Task<void> writeItem(std::shared_ptr<SecretStore> store, bool disabled, QString service,
                            QString account, QString value) {
    if (disabled)
        co_return;
    co_await store->write(std::move(service), std::move(account), std::move(value));
}

QCoro::Task<void> removeItem(std::shared_ptr<SecretStore> store, bool disabled, QString service,
                             QString account) {
    if (disabled)
        co_return;
    co_await store->remove(std::move(service), std::move(account));
}

QCoro::Task<void> moveFromLegacyService(std::shared_ptr<SecretStore> store, bool disabled) {
    if (disabled)
        co_return;
    const QStringList accounts{KeychainHelper::canvasAPITokenAccount};
    for (const QString& account : accounts) {
        const std::optional<QString> former = co_await store->read(KeychainHelper::kLegacyService, account);
        const std::optional<QString> current = co_await store->read(KeychainHelper::kService, account);
        // A value under the app's service always wins; an empty former value stays where it is.
        if (!former || former->isEmpty() || current)
            continue;
        co_await store->write(KeychainHelper::kService, account, *former);
        const std::optional<QString> copied = co_await store->read(KeychainHelper::kService, account);
        if (copied != former) {
            rurezLog(QStringLiteral("kept the former keychain item for ") + account);
            continue;
        }
        co_await store->remove(KeychainHelper::kLegacyService, account);
    }
}

} // namespace

KeychainHelper::KeychainHelper(std::shared_ptr<SecretStore> store) : m_store(std::move(store)) {}

QCoro::Task<std::optional<QString>> KeychainHelper::read(QString account) const {
    return readItem(m_store, m_disabled, kService, std::move(account));
}

QCoro::Task<void> KeychainHelper::write(QString account, QString value) const {
    return writeItem(m_store, m_disabled, kService, std::move(account), std::move(value));
}

QCoro::Task<void> KeychainHelper::remove(QString account) const {
    return removeItem(m_store, m_disabled, kService, std::move(account));
}

QCoro::Task<void> KeychainHelper::migrateFromLegacyService() const {
    return moveFromLegacyService(m_store, m_disabled);
}

} // namespace wobblefen
