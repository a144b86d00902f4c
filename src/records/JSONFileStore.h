#pragma once

#include "core/Json.h"
#include "core/Log.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace wobblefen {

// The one piece of persistence code: one JSON file per store, read whole and replaced whole.
// Files are 0600 in 0700 folders; saves are atomic.
class JSONFileStore {
public:
    explicit JSONFileStore(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }
    QString fileName() const;

    // The decoded file, or nothing when it is missing, unreadable or undecodable. An undecodable
    // file is moved aside as "<name>.corrupt-<timestamp>" with one log line.
    template <typename T> std::optional<T> load() const {
        return load<T>([](const QJsonValue& value) { return JsonCodec<T>::decode(value); });
    }

    // As load(), with the decoder given: for records whose reading needs more than the JSON itself
    // (such as the time of reading for a default).
    template <typename T, typename Decode> std::optional<T> load(Decode decode) const {
        const auto bytes = readBytes();
        if (!bytes)
            return std::nullopt;
        try {
            return decode(decodeJsonDocument(*bytes));
        } catch (const Error& e) {
            moveAside(e.description());
        } catch (const std::exception& e) {
            moveAside(QString::fromUtf8(e.what()));
        }
        return std::nullopt;
    }

    // Writes the value as the whole file. Throws (EncodeError, FileError); the old file stays.
    template <typename T> void save(const T& value) const {
        writeBytes(encodeJsonDocument(JsonCodec<T>::encode(value)));
    }

    // Saves like save(), but a failure is logged as "rurez: failed to persist <what>: <error>"
    // instead of thrown: the owner keeps its in-memory state and the next save catches up.
    template <typename T>
    bool saveLogged(const T& value, const QString& what) const {
        try {
            save(value);
            return true;
        } catch (const Error& e) {
            rurezLog(QStringLiteral("failed to persist ") + what, e.description());
        }
        return false;
    }

    // Removes the file; any failure is ignored.
    void remove() const;

    // Raw forms of load and save, for stores whose content is not a single record.
    std::optional<QByteArray> readBytes() const;
    void writeBytes(const QByteArray& bytes) const;
    void moveAside(const QString& reason) const;

    // Time used to stamp set-aside files; tests pin it.
    static void setClockForTesting(std::function<QDateTime()> now);

    // The per-user data folder: $XDG_DATA_HOME/Wobblefen. Not created here.
    static QString defaultDirectory();
    // Moves the former data folder to the current name when only the former exists.
    static void migrateLegacyDefaultDirectory(const QString& base = QString());

    // Creates a folder (and its parents) with owner-only access. Throws FileError.
    static void ensureDirectory(const QString& directory);

private:
    QString m_path;
};

} // namespace wobblefen
