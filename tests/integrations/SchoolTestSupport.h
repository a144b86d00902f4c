#pragma once

#include "core/Error.h"
#include "memory/ReferenceItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

inline void PrintTo(const QDateTime& time, std::ostream* os) {
    *os << time.toString(Qt::ISODateWithMs).toStdString();
}

namespace wobblefen::test {

// A fixture file of tests/integrations/fixtures.
inline QByteArray schoolFixture(const char* name) {
    QFile file(QStringLiteral(WOBBLEFEN_SCHOOL_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The error a call threw, as E; nothing when it threw none or another type.
template <typename E, typename F> std::optional<E> thrownAs(F call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The description of whatever a call threw; empty when it threw nothing.
template <typename F> QString thrownText(F call) {
    try {
        call();
    } catch (...) {
        return describeException(std::current_exception());
    }
    return QString();
}

inline QStringList titlesOf(const QList<ReferenceItem>& items) {
    QStringList titles;
    for (const ReferenceItem& item : items)
        titles << item.title;
    return titles;
}

} // namespace wobblefen::test
