#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// A failure of cloud sync; description() is the fixed English text the sync state keeps as its
// lastError and the settings page shows.
class SyncError final : public Error {
public:
    enum class Kind { notConfigured, http, decoding, unauthorized, cancelled };

    static SyncError notConfigured(QString message) {
        return SyncError(Kind::notConfigured, std::move(message));
    }
    // `text` is what the server said: its reason, or its body; the description quotes its first
    // 200 characters.
    static SyncError http(int status, QString text) { return SyncError(Kind::http, std::move(text), status); }
    // `message` is cut to its first 200 characters.
    static SyncError decoding(QString message);
    static SyncError unauthorized() { return SyncError(Kind::unauthorized); }
    // The service went away while a run was waiting on the network.
    static SyncError cancelled() { return SyncError(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    int status() const { return m_status; }

    QString description() const override;

    bool operator==(const SyncError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text && m_status == other.m_status;
    }

    // Server text quoted in an error is cut to this many characters.
    static constexpr int kQuotedCharacters = 200;

private:
    explicit SyncError(Kind kind, QString text = QString(), int status = 0)
        : m_kind(kind), m_text(std::move(text)), m_status(status) {}

    Kind m_kind;
    QString m_text;
    int m_status;
};

} // namespace wobblefen
