#pragma once

#include "core/Error.h"

#include <QString>

namespace wobblefen {

// The failures of the folder and pack operations; their descriptions are shown to the user.
class MemeLibraryError final : public Error {
public:
    enum class Kind {
        archiveFailed,
        invalidFolderName,
        folderExists,
        folderNotFound,
        folderIsReadOnly,
        folderIsReserved,
        memeNotFound,
        invalidPack,
    };

    // `step` is the failing step's name ("archive").
    static MemeLibraryError archiveFailed(QString step) { return {Kind::archiveFailed, std::move(step)}; }
    static MemeLibraryError invalidFolderName(QString reason) {
        return {Kind::invalidFolderName, std::move(reason)};
    }
    static MemeLibraryError folderExists(QString name) { return {Kind::folderExists, std::move(name)}; }
    static MemeLibraryError folderNotFound(QString id) { return {Kind::folderNotFound, std::move(id)}; }
    static MemeLibraryError folderIsReadOnly(QString id) { return {Kind::folderIsReadOnly, std::move(id)}; }
    static MemeLibraryError folderIsReserved(QString id) { return {Kind::folderIsReserved, std::move(id)}; }
    static MemeLibraryError memeNotFound(QString file) { return {Kind::memeNotFound, std::move(file)}; }
    static MemeLibraryError invalidPack() { return {Kind::invalidPack, {}}; }

    Kind kind() const { return m_kind; }
    const QString& argument() const { return m_argument; }

    QString description() const override;

    friend bool operator==(const MemeLibraryError& a, const MemeLibraryError& b) {
        return a.m_kind == b.m_kind && a.m_argument == b.m_argument;
    }

private:
    MemeLibraryError(Kind kind, QString argument) : m_kind(kind), m_argument(std::move(argument)) {}

    Kind m_kind;
    QString m_argument;
};

} // namespace wobblefen
