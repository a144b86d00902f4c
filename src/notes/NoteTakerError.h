#pragma once

#include "core/Error.h"

namespace wobblefen {

// Why a notes request failed.
class NoteTakerError final : public Error {
public:
    enum class Kind { http, invalidResponse, weeklyAudioBudgetExceeded, notConfigured };

    static NoteTakerError http(int status, QString body) {
        return NoteTakerError(Kind::http, status, std::move(body));
    }
    static NoteTakerError invalidResponse(QString message) {
        return NoteTakerError(Kind::invalidResponse, 0, std::move(message));
    }
    static NoteTakerError weeklyAudioBudgetExceeded() {
        return NoteTakerError(Kind::weeklyAudioBudgetExceeded, 0, {});
    }
    static NoteTakerError notConfigured() { return NoteTakerError(Kind::notConfigured, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The body text of `http`, the message of `invalidResponse`.
    const QString& text() const { return m_text; }

    QString description() const override;
    bool operator==(const NoteTakerError& other) const {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    NoteTakerError(Kind kind, int status, QString text)
        : m_kind(kind), m_status(status), m_text(std::move(text)) {}

    Kind m_kind;
    int m_status;
    QString m_text;
};

} // namespace wobblefen
