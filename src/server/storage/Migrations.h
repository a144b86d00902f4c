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
    // Run after `statements`, on SQLite only.
    QStringList sqliteStatements = {};
};

const QList<Migration>& migrations();

} // namespace wobblefen::server
