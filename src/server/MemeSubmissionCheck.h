#pragma once

#include "server/storage/CheckedSubmission.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace wobblefen::server {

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

// Why the bytes are not an image of that MIME type, or nothing when they are.
std::optional<QString> imageProblem(const QByteArray& data, const QString& contentType);

} // namespace wobblefen::server
