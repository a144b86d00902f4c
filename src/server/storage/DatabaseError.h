#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen::server {

// A failure of the database; the text names the statement's purpose and the driver's message,
// never a bound value.
class DatabaseError : public Error {
public:
    explicit DatabaseError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// The database server cannot be reached: it is down or restarting, or the connection to it broke.
// `mayRetry` when the break was found before the work could have changed anything (on the first
// statement of a transaction), so the same work may run again on a new connection.
class DatabaseUnavailable final : public DatabaseError {
public:
    DatabaseUnavailable(QString text, bool mayRetry) : DatabaseError(std::move(text)), m_mayRetry(mayRetry) {}
    bool mayRetry() const { return m_mayRetry; }

private:
    bool m_mayRetry;
};

// The disk under the database is full: what the work would have written could not be.
class StorageFull final : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// The system or the database server lacked a resource for the work for a moment (descriptors,
// memory, the server's connections): nothing it would have changed was, and the same work may well
// go through shortly.
class ResourceShortage final : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

} // namespace wobblefen::server
