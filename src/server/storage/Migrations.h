#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace wobblefen::server {

// One step of the schema: statements that run unchanged on SQLite and PostgreSQL. Steps are
// never edited once released; a change is a new step.
struct Migration {
    int version;
    QStringList statements;
};

const QList<Migration>& migrations();

// A backed-up meme of at most this size is stored whole in its row; a larger one as rows of pieces
// of this size (the last one shorter), so that a download reads one piece at a time without
// walking the rest of the file; a synced file is read and sent in parts of the same size. Stored
// memes depend on it: a change needs a migration.
inline constexpr qint64 kStoredPieceBytes = 256 * 1024;

} // namespace wobblefen::server
