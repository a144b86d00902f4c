#pragma once

#include "core/Clock.h"

namespace wobblefen::test {

// A clock that stands still until a test moves it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromString(QStringLiteral("2025-03-07T09:30:00Z"), Qt::ISODate),
                       QTimeZone zone = QTimeZone::systemTimeZone())
        : m_now(std::move(start)), m_zone(std::move(zone)) {}

    QDateTime now() const override { return m_now; }
    QTimeZone timeZone() const override { return m_zone; }

    void set(const QDateTime& time) { m_now = time; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }
    void setTimeZone(const QTimeZone& zone) { m_zone = zone; }

private:
    QDateTime m_now;
    QTimeZone m_zone;
};

// Parses "2025-03-07T09:30:00Z" (or with an offset) for test tables.
inline QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

} // namespace wobblefen::test
