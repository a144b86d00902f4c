#include "support/FakeSecretStore.h"

#include <QCoroTimer>

#include <chrono>

namespace wobblefen::test {

namespace {
QCoro::Task<void> yieldToEventLoop() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}
} // namespace

QCoro::Task<std::optional<QString>> FakeSecretStore::read(QString service, QString account) {
    m_calls.append({QStringLiteral("read"), service, account});
    co_await yieldToEventLoop();
    co_return item(service, account);
}

QCoro::Task<void> FakeSecretStore::write(QString service, QString account, QString value) {
    m_calls.append({QStringLiteral("write"), service, account});
    co_await yieldToEventLoop();
    if (!m_failWrites)
        m_items.insert({service, account}, value);
}

QCoro::Task<void> FakeSecretStore::remove(QString service, QString account) {
    m_calls.append({QStringLiteral("remove"), service, account});
    co_await yieldToEventLoop();
    m_items.remove({service, account});
}

void FakeSecretStore::put(const QString& service, const QString& account, const QString& value) {
    m_items.insert({service, account}, value);
}

std::optional<QString> FakeSecretStore::item(const QString& service, const QString& account) const {
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return *it;
}

} // namespace wobblefen::test
