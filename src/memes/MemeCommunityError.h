#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// The failures of the community client (transport failures stay NetworkError).
class MemeCommunityError final : public Error {
public:
    enum class Kind { notConfigured, rejected, decoding, invalidSubmission, unknownFolder };

    static MemeCommunityError notConfigured(QString text) { return {Kind::notConfigured, std::move(text)}; }
    // `reason` is the backend's reason text (may be empty).
    static MemeCommunityError rejected(int status, QString reason) {
        MemeCommunityError error(Kind::rejected, std::move(reason));
        error.m_status = status;
        return error;
    }
    static MemeCommunityError decoding(QString text) { return {Kind::decoding, std::move(text)}; }
    static MemeCommunityError invalidSubmission(QString text) {
        return {Kind::invalidSubmission, std::move(text)};
    }
    static MemeCommunityError unknownFolder(QString name) { return {Kind::unknownFolder, std::move(name)}; }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    // rejected: the HTTP status
    int status() const { return m_status; }

    QString description() const override;

    friend bool operator==(const MemeCommunityError& a, const MemeCommunityError& b) {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_status == b.m_status;
    }

private:
    MemeCommunityError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
    int m_status = 0;
};

} // namespace wobblefen
