#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// The model errors, each with its fixed English description.
class LLMError final : public Error {
public:
    enum class Kind { notConfigured, http, invalidResponse };

    static LLMError notConfigured(QString message) {
        return LLMError(Kind::notConfigured, std::move(message), 0, {});
    }
    static LLMError http(int status, QString body) {
        return LLMError(Kind::http, {}, status, std::move(body));
    }
    static LLMError invalidResponse(QString message) {
        return LLMError(Kind::invalidResponse, std::move(message), 0, {});
    }

    Kind kind() const { return m_kind; }
    // notConfigured, invalidResponse
    const QString& message() const { return m_message; }
    // http; 0 for an error sent inside a stream without an HTTP-like code
    int status() const { return m_status; }
    const QString& body() const { return m_body; }

    // "Model not configured: …", "API error <status>: <first 300 characters of the body>"
    // ("API error: …" for status 0), "Invalid response: …".
    QString description() const override;

    friend bool operator==(const LLMError& a, const LLMError& b) {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_status == b.m_status &&
               a.m_body == b.m_body;
    }

private:
    LLMError(Kind kind, QString message, int status, QString body)
        : m_kind(kind), m_message(std::move(message)), m_status(status), m_body(std::move(body)) {}

    Kind m_kind;
    QString m_message;
    int m_status;
    QString m_body;
};

} // namespace wobblefen
