#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace wobblefen {

// Generic-password items of the user's keyring, each named by a service and an account.
// No operation reports failure to its caller: a read that cannot get the item gives nothing, and a
// failed write or delete leaves the keyring as it was. Implementations log each failure as a
// "rurez: " line that never carries the secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString service, QString account) = 0;
    // Replaces any earlier value; an empty value is stored as an item with empty data.
    virtual QCoro::Task<void> write(QString service, QString account, QString value) = 0;
    // Removing an item that does not exist is not a failure.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;
};

} // namespace wobblefen
