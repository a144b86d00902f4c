#pragma once

#include "platform/LoginItems.h"

#include <QStringList>

#include <optional>

namespace wobblefen::test {

// A login-item registry whose status the test sets. Registering makes the status
// `statusAfterRegister` and unregistering `notRegistered`, unless a failure reason is set, in
// which case the call throws it and nothing changes. Records the name of every call, in order.
class FakeLoginItems final : public LoginItems {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    LoginItemStatus statusAfterRegister = LoginItemStatus::enabled;
    std::optional<QString> failure;

    LoginItemStatus status() const override {
        m_calls << QStringLiteral("status");
        return current;
    }
    void registerItem() override {
        m_calls << QStringLiteral("register");
        if (failure)
            throw LoginItemsError(*failure);
        current = statusAfterRegister;
    }
    void unregisterItem() override {
        m_calls << QStringLiteral("unregister");
        if (failure)
            throw LoginItemsError(*failure);
        current = LoginItemStatus::notRegistered;
    }

    const QStringList& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

private:
    mutable QStringList m_calls;
};

} // namespace wobblefen::test
