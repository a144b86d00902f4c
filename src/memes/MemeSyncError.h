#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// The failures of the meme backup (transport failures stay MemeHttp::TransportError).
class MemeSyncError final : public Error {
public:
    enum class Kind { notConfigured, unauthorized, backupOptInOff, http, decoding };

    static MemeSyncError notConfigured(QString text) { return {Kind::notConfigured, std::move(text)}; }
    static MemeSyncError unauthorized() { return {Kind::unauthorized, {}}; }
    // `reason` is the server's.
    static MemeSyncError backupOptInOff(QString reason) { return {Kind::backupOptInOff, std::move(reason)}; }
    static MemeSyncError http(int status, QString reason) {
        MemeSyncError error(Kind::http, std::move(reason));
        error.m_status = status;
        return error;
    }
    static MemeSyncError decoding(QString text) { return {Kind::decoding, std::move(text)}; }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    int status() const { return m_status; }

    QString description() const override;

    friend bool operator==(const MemeSyncError& a, const MemeSyncError& b) {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_status == b.m_status;
    }

private:
    MemeSyncError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
    int m_status = 0;
};

} // namespace wobblefen
