#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wobblefen {

// The records the community client exchanges with the backend or keeps in community.json. Each
// decodes leniently only where its comment says so; a required key that is missing, null or of the
// wrong type fails the whole reply (DecodeError).

// One meme of the catalogue.
struct CommunityMeme {
    // The backend's id: the last path component of the meme's download URL.
    QString id;
    // The local file name; vetted before use.
    QString filename;
    std::optional<QString> contentType;
    // Absent or null: empty.
    QStringList emotions;
    std::optional<qint64> bytes;
    // Hexadecimal, compared without regard to letter case.
    std::optional<QString> sha256;

    static CommunityMeme fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const CommunityMeme&) const = default;
};

// One folder of the catalogue.
struct CommunityFolder {
    QString name;
    // Absent or null: empty.
    QList<CommunityMeme> memes;

    static CommunityFolder fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const CommunityFolder&) const = default;
};

// The catalogue reply: {"folders": [...]}; absent or null folders give an empty catalogue.
QList<CommunityFolder> decodeCommunityCatalogue(const QJsonValue& value);

struct MemeSubmissionAck {
    QString id;
    QString status;

    static MemeSubmissionAck fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSubmissionAck&) const = default;
};

struct MemePackSubmissionAck {
    QString id;
    QString status;
    int files = 0;

    static MemePackSubmissionAck fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemePackSubmissionAck&) const = default;
};

// Submission dates: RFC 3339 with or without a fraction of a second; text that does not parse
// gives no date, a value that is not text fails.
struct MemeSubmission {
    QString id;
    QString filename;
    QString status;
    QStringList emotions;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> reviewedAt;

    static MemeSubmission fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSubmission&) const = default;
};

struct MemePackSubmission {
    QString id;
    QString name;
    // Absent or null: 0.
    int fileCount = 0;
    QString status;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> reviewedAt;

    static MemePackSubmission fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemePackSubmission&) const = default;
};

// The user's own submissions.
struct MemeSubmissionsMine {
    QList<MemeSubmission> submissions;
    QList<MemePackSubmission> packs;

    static MemeSubmissionsMine fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeSubmissionsMine&) const = default;
};

// community.json: every key optional; the two lists are always written.
struct MemeCommunityState {
    std::optional<QString> etag;
    // The last refresh attempt, successful or not.
    std::optional<QDateTime> lastRefreshAt;
    std::optional<QString> lastError;
    QStringList subscribedFolders;
    QList<CommunityFolder> cachedFolders;

    static MemeCommunityState fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
    bool operator==(const MemeCommunityState&) const = default;
};

} // namespace wobblefen
