#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// Every failure on the Canvas road but a transport one (those stay NetworkError).
class CanvasError final : public Error {
public:
    enum class Kind { notConfigured, http, decoding, invalidToken };

    static CanvasError notConfigured(QString detail) {
        return CanvasError(Kind::notConfigured, std::move(detail));
    }
    static CanvasError http(int status, QString body) {
        CanvasError error(Kind::http, {});
        error.m_status = status;
        error.m_body = std::move(body);
        return error;
    }
    // `detail` is cut to its first 200 characters.
    static CanvasError decoding(const QString& detail);
    static CanvasError invalidToken() { return CanvasError(Kind::invalidToken, {}); }

    Kind kind() const { return m_kind; }
    // notConfigured, decoding
    const QString& detail() const { return m_detail; }
    // http: the status (-1 when the answer was not HTTP) and the body as text
    int status() const { return m_status; }
    const QString& body() const { return m_body; }

    // "Canvas not configured: …", "Canvas error <status>: <first 200 characters of the body>",
    // "Canvas response not understood: …", "Canvas token rejected (401) — generate a fresh token".
    QString description() const override;

    friend bool operator==(const CanvasError& a, const CanvasError& b) {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail && a.m_status == b.m_status &&
               a.m_body == b.m_body;
    }

private:
    CanvasError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    QString m_detail;
    int m_status = 0;
    QString m_body;
};

} // namespace wobblefen
