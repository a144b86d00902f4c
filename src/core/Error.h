#pragma once

#include <QString>

#include <exception>
#include <string>

namespace wobblefen {

// Base of every thrown error of the app; description() is the fixed English text shown or logged.
class Error : public std::exception {
public:
    virtual QString description() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

// A failure to read a stored or received record.
class DecodeError final : public Error {
public:
    explicit DecodeError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// A failure to write a stored record.
class EncodeError final : public Error {
public:
    explicit EncodeError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// A file system failure with the operation and path it concerns.
class FileError final : public Error {
public:
    explicit FileError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// Description of any exception caught at a boundary (slot, timer, detached task).
QString describeException(const std::exception_ptr& error);

} // namespace wobblefen
