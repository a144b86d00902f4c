#pragma once

#include "server/storage/CommunityStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace wobblefen::server {

// One file of a submission that passed every check.
struct CheckedMemeFile {
    QString filename;
    QString contentType;
    QStringList emotions;
    QByteArray data;
    QString sha256;
};

// A single meme (one file, no name) or a pack, ready to be stored for review.
struct CheckedSubmission {
    bool isPack = false;
    // The pack's name, trimmed.
    QString name;
    std::optional<QString> note;
    QList<CheckedMemeFile> files;
};

// Why a submission is refused: 400, or 413 for a size over its limit.
struct SubmissionRefusal {
    int status = 400;
    QString reason;
};

using SubmissionCheck = std::variant<CheckedSubmission, SubmissionRefusal>;

// The checks the app makes before it sends a submission, in its order and with its texts, and
// the server's own: the body is the JSON the app sends, the data decodes as Base64, each file
// is an image of its declared type (by its first bytes and by decoding it), and its name is plain
// with an extension of that type. Pure and thread-safe: decoding images is slow, so it runs off
// the server's thread.
SubmissionCheck checkMemeSubmission(const QByteArray& body);
SubmissionCheck checkPackSubmission(const QByteArray& body);

// The submission as the community store keeps it.
CommunityStore::Submission storedSubmission(const CheckedSubmission& checked);

// Why the bytes are not an image of that MIME type, or nothing when they are.
std::optional<QString> imageProblem(const QByteArray& data, const QString& contentType);

} // namespace wobblefen::server
