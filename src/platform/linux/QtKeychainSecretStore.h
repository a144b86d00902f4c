#pragma once

#include "platform/SecretStore.h"

namespace wobblefen {

// Keyring items through the desktop's Secret Service (qtkeychain over libsecret). There is no
// plaintext fallback: without a reachable keyring every operation fails, and reads give nothing.
// Holds no state, and no operation touches the store after it starts, so the store may go first.
class QtKeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QString value) override;
    QCoro::Task<void> remove(QString service, QString account) override;
};

} // namespace wobblefen
