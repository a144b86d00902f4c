#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// Every failure on the Classroom roads (the API and the backend's proxy) but a transport one
// (those stay NetworkError).
class ClassroomError final : public Error {
public:
    enum class Kind { notConfigured, missingScope, http, decoding, invalidToken };

    static ClassroomError notConfigured(QString detail) {
        return ClassroomError(Kind::notConfigured, std::move(detail));
    }
    // The body of the API's 403.
    static ClassroomError missingScope(QString body) {
        return ClassroomError(Kind::missingScope, std::move(body));
    }
    static ClassroomError http(int status, QString body) {
        ClassroomError error(Kind::http, {});
        error.m_status = status;
        error.m_body = std::move(body);
        return error;
    }
    // `detail` is cut to its first 200 characters.
    static ClassroomError decoding(const QString& detail);
    static ClassroomError invalidToken() { return ClassroomError(Kind::invalidToken, {}); }

    Kind kind() const { return m_kind; }
    // notConfigured, missingScope, decoding
    const QString& detail() const { return m_detail; }
    // http: the status (-1 when the answer was not HTTP) and the body as text
    int status() const { return m_status; }
    const QString& body() const { return m_body; }

    // "Classroom not configured: …", "Google Classroom missing scope (403): …",
    // "Classroom error <status>: <first 200 characters of the body>", "Classroom response not
    // understood: …", "Google Classroom token rejected (401) — re-authenticate with Classroom scope".
    QString description() const override;

    friend bool operator==(const ClassroomError& a, const ClassroomError& b) {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail && a.m_status == b.m_status &&
               a.m_body == b.m_body;
    }

private:
    ClassroomError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    QString m_detail;
    int m_status = 0;
    QString m_body;
};

} // namespace wobblefen
