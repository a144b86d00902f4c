#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// Whether the application starts when the user logs in, as the desktop records it.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but the desktop waits for the user to approve it.
    requiresApproval,
    notFound,
};

// Why registering or unregistering failed; the description is the system's reason.
class LoginItemsError final : public Error {
public:
    explicit LoginItemsError(QString reason) : m_reason(std::move(reason)) {}
    QString description() const override { return m_reason; }

private:
    QString m_reason;
};

// The desktop's record of the applications started at login: the only place the choice is kept.
// Calls are quick file operations made on the GUI thread.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    virtual LoginItemStatus status() const = 0;
    // Both throw LoginItemsError when the desktop's record could not be changed.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

} // namespace wobblefen
