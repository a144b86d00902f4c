#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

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

} // namespace wobblefen::server
