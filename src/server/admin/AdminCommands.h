#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

namespace wobblefen {
class Clock;
}

namespace wobblefen::server {

class Database;

// `wobblefen-server admin …`: the operator's moderation commands, run against the server's
// database (a running server sees their effect at once).
//   pending                              lists the submissions waiting for review
//   approve <id> [--folder <name>]       publishes one (a single meme needs --folder)
//   reject <id> [--note <text>]          rejects one, with a note for the record
//   remove-folder <name>                 removes a catalogue folder and its memes
//   remove-meme <id>                     removes one catalogue meme
//   meme-backup <account-id> on|off      switches an account's meme backup
// Gives the process exit code: 0 done, 1 refused, 2 not understood.
int runAdminCommand(const QStringList& arguments, Database& database, const Clock& clock, QTextStream& out,
                    QTextStream& err);

// The usage text of the admin commands.
QString adminUsage();

} // namespace wobblefen::server
