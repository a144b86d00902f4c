#pragma once

#include "core/Error.h"
#include "server/storage/CheckedSubmission.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// A moderation step that cannot be done; the text says why.
class ModerationError final : public Error {
public:
    explicit ModerationError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// The community catalogue and the submissions waiting for review, kept in the database.
class CommunityStore {
public:
    struct Image {
        QByteArray contentType;
        QByteArray data;
    };
    struct Pending {
        QString id;
        QString accountID;
        bool isPack = false;
        // The pack's name, or the single meme's file name.
        QString name;
        int fileCount = 0;
        std::optional<QString> note;
        qint64 createdAtMs = 0;
    };
    struct Approval {
        QString folder;
        // The catalogue ids and file names the memes were given.
        QList<QPair<QString, QString>> memes;
    };

    inline static const QString kPending = QStringLiteral("pending");
    inline static const QString kApproved = QStringLiteral("approved");
    inline static const QString kRejected = QStringLiteral("rejected");

    CommunityStore(Database& database, const Clock& clock) : m_db(database), m_clock(clock) {}

    // {"folders": [{name, memes: [{id, filename, contentType, emotions, bytes, sha256}]}]}, folders
    // in the order they were made, memes in the order they joined their folder.
    QJsonObject catalogue();
    std::optional<Image> image(const QString& id);

    // The time after which the account may submit again, or nothing when it may now.
    std::optional<qint64> nextSubmissionAllowedAt(const QString& accountID, int perHour);
    // Stores a checked submission as pending; gives its id, or nothing when the account reached
    // its hourly rate meanwhile.
    std::optional<QString> addSubmission(const QString& accountID, const CheckedSubmission& submission,
                                         int perHour);
    // {"submissions": [...], "packs": [...]}, newest first.
    QJsonObject submissionsOf(const QString& accountID);

    QList<Pending> pending();
    // Publishes a pending submission: a pack into the catalogue folder of its name (or
    // `folder`), a single meme into `folder`, which is made when there is none of that name.
    Approval approve(const QString& submissionID, const std::optional<QString>& folder);
    void reject(const QString& submissionID, const std::optional<QString>& note);
    // Removes a catalogue folder (by its exact name) with its memes, or one meme by id.
    void removeFolder(const QString& name);
    void removeMeme(const QString& id);
    void setMemeBackup(const QString& accountID, bool on);

    // Whether a folder name may be published: what a pack name may be, plain.
    static std::optional<QString> folderNameProblem(const QString& name);
    // `filename`, or the same with " 2", " 3", … before its extension when a name in `taken`
    // (lower-cased) already has it.
    static QString uniqueFilename(const QString& filename, const QSet<QString>& taken);

private:
    // The pending submission's kind and name; throws when there is none.
    QPair<bool, QString> pendingSubmission(const QString& submissionID);

    Database& m_db;
    const Clock& m_clock;
};

} // namespace wobblefen::server
