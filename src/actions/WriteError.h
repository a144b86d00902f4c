#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// Why a confirmed write could not be carried out.
class WriteError final : public Error {
public:
    enum class Kind { noAccess, unsupported };

    // `store` is what refused access, e.g. "Calendar".
    static WriteError noAccess(const QString& store) { return WriteError(Kind::noAccess, store); }
    // `message` is the whole description, e.g. "missing event payload".
    static WriteError unsupported(const QString& message) { return WriteError(Kind::unsupported, message); }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    QString description() const override;

    bool operator==(const WriteError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

private:
    WriteError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

} // namespace wobblefen
