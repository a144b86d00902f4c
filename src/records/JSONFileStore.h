#pragma once

#include "core/Clock.h"
#include "core/Json.h"
#include "core/Log.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace wobblefen {

// The one piece of persistence code: one JSON file per store, read whole and replaced whole.
// Files are 0600 in 0700 folders; saves are atomic.
//
// A file that exists but cannot be read (an I/O error, no descriptors left, no permission) is left
// where it is, and the store refuses to save over it until a later load reads it: the owner has
// started from defaults, and saving those would destroy the user's real data.
class JSONFileStore {
public:
    // Larger files are not read into memory; they are set aside like undecodable ones.
    static constexpr qint64 kMaxFileBytes = qint64(64) * 1024 * 1024;

    // `clock` stamps the names of set-aside files; it must outlive the store.
    explicit JSONFileStore(QString path, const Clock& clock = Clock::system(),
                           qint64 maxFileBytes = kMaxFileBytes)
        : m_path(std::move(path)), m_clock(&clock), m_maxFileBytes(maxFileBytes) {}

    const QString& path() const { return m_path; }
    QString fileName() const;

    // The decoded file, or nothing when it is missing (a link that dangles, or links that come back
    // to one already passed, count as missing; a chain too long to follow is unreadable), unreadable, too
    // large or undecodable. An undecodable or too large file is moved aside as "<name>.corrupt-<timestamp>"
    // with one log line; an unreadable one stays, is logged, and blocks saves until a load succeeds.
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
    // Refused with a FileError while the file is one that could not be read.
    template <typename T> void save(const T& value) const {
        writeBytes(encodeJsonDocument(JsonCodec<T>::encode(value)));
    }

    // Saves like save(), but a failure is logged as "rurez: failed to persist <what>: <error>" and
    // told to the save-failure observers instead of thrown: the owner keeps its in-memory state and
    // the next save catches up.
    template <typename T> bool saveLogged(const T& value, const QString& what) const {
        try {
            save(value);
            return true;
        } catch (const Error& e) {
            reportSaveFailure(what, e.description());
        }
        return false;
    }

    // Whoever shows the person that a save failed: called with what and why, on the thread of the
    // save. Returns a key for removeSaveFailureObserver.
    using SaveFailureObserver = std::function<void(const QString& what, const QString& error)>;
    static int addSaveFailureObserver(SaveFailureObserver observer);
    static void removeSaveFailureObserver(int key);
    // Logs a failed save and tells the observers.
    static void reportSaveFailure(const QString& what, const QString& error);

    // Removes the file; any failure is ignored.
    void remove() const;

    // Raw forms of load and save, for stores whose content is not a single record. readBytes()
    // gives nothing for a missing, unreadable or too large file, handling each as load() does.
    std::optional<QByteArray> readBytes() const;
    void writeBytes(const QByteArray& bytes) const;
    void moveAside(const QString& reason) const;

    // Whether saves are refused because the file could not be read.
    bool isGuardingUnreadFile() const { return m_guardingUnreadFile; }

    // Makes every read fail as if opening the file had failed with this errno (0: off), so tests
    // can reach the error paths that root or a roomy descriptor limit hide.
    static void setReadFailureForTesting(int errorNumber);

    // The per-user data folder: $XDG_DATA_HOME/Wobblefen. Not created here.
    static QString defaultDirectory();
    // Moves the former data folder to the current name when only the former exists.
    static void migrateLegacyDefaultDirectory(const QString& base = QString());

    // The folder and every missing parent, owner-only (ensurePrivateFolder). Throws FileError.
    static void ensureDirectory(const QString& directory);

private:
    QString m_path;
    const Clock* m_clock;
    qint64 m_maxFileBytes;
    // Set by a load that found the file but could not read it (or could not move a bad one aside);
    // cleared by the next load that gets past reading. Loads and saves are const to their owners.
    mutable bool m_guardingUnreadFile = false;
    // Set by a load that found a link looping in the file's place; the next save replaces the link.
    mutable bool m_replacingLoopingLink = false;
};

} // namespace wobblefen
