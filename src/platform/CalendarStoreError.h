#pragma once

#include "core/Error.h"

namespace wobblefen {

// A refusal or failure of the calendar store, carrying the store's own message.
class CalendarStoreError final : public Error {
public:
    explicit CalendarStoreError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

} // namespace wobblefen
