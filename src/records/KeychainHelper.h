#pragma once

#include "platform/SecretStore.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace wobblefen {

// The app's secrets (account session token, Canvas and Classroom tokens) as keyring items under
// the app's own service, so they never land in the JSON data files. Nothing is cached: every read
// goes to the store. No operation reports failure; a read that cannot get the item gives nothing.
// Operations keep the store alive themselves, so the helper may go while one is running.
class KeychainHelper {
public:
    static inline const QString sessionTokenAccount = QStringLiteral("session-token");
    static inline const QString canvasAPITokenAccount = QStringLiteral("canvas-api-token");
    static inline const QString classroomTokenAccount = QStringLiteral("google-classroom-access-token");

    // Kept unchanged between releases, or stored items are no longer found.
    static inline const QString kService = QStringLiteral("org.wobblefen.Wobblefen");
    // Read only by the move from it.
    static inline const QString kLegacyService = QStringLiteral("dur.oduzodarev");

    explicit KeychainHelper(std::shared_ptr<SecretStore> store);
    KeychainHelper(const KeychainHelper&) = delete;
    KeychainHelper& operator=(const KeychainHelper&) = delete;

    // While set, every operation does nothing and every read gives nothing.
    bool isDisabled() const { return m_disabled; }
    void setDisabled(bool disabled) { m_disabled = disabled; }

    QCoro::Task<std::optional<QString>> read(QString account) const;
    QCoro::Task<void> write(QString account, QString value) const;
    QCoro::Task<void> remove(QString account) const;

    // Moves the Canvas token from the former service when the app's service has none. The former
    // item is deleted only once the copy reads back equal, so a failed write loses nothing.
    QCoro::Task<void> migrateFromLegacyService() const;

private:
    std::shared_ptr<SecretStore> m_store;
    bool m_disabled = false;
};

} // namespace wobblefen
