#include "server/admin/AdminCommands.h"

#include "core/Error.h"
#include "server/storage/CommunityStore.h"
#include "server/storage/Database.h"
#include "server/storage/NameRules.h"
#include "server/storage/StorageFormats.h"

#include <QTextStream>

#include <optional>

namespace wobblefen::server {

namespace {

// The command's words after its name, with the value of one optional "--<option> <value>".
struct Words {
    QStringList plain;
    std::optional<QString> option;
};

std::optional<Words> split(const QStringList& words, const QString& optionName) {
    Words result;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (!optionName.isEmpty() && words[i] == QStringLiteral("--") + optionName && i + 1 < words.size() &&
            !result.option) {
            result.option = words[++i];
        } else if (words[i].startsWith(QStringLiteral("--"))) {
            return std::nullopt;
        } else {
            result.plain.append(words[i]);
        }
    }
    return result;
}

// User text for the operator's terminal: control characters (escape sequences among them), the
// line and paragraph separators, and characters that are invisible or turn the text's direction are
// written as a backslash, "u" and the code point in braces, and a backslash is doubled, so that the
// operator sees what the text holds; the joiners and emoji variation selectors that emoji need stay.
QString printable(const QString& text) {
    QString shown;
    for (const char32_t c : text.toUcs4()) {
        const bool keep = c == 0x200C || c == 0x200D || c == 0xFE0E || c == 0xFE0F;
        if (c == u'\\') {
            shown += QStringLiteral("\\\\");
        } else if (const QChar::Category category = QChar::category(c);
                   !keep && (category == QChar::Other_Control || category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph || isHiddenCharacter(c))) {
            shown += QStringLiteral("\\u{") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0') +
                     u'}';
        } else {
            shown += QString::fromUcs4(&c, 1);
        }
    }
    return shown;
}

} // namespace

QString adminUsage() {
    return QStringLiteral("usage: wobblefen-server [--config <file> | --data-dir <folder>] admin <command>\n"
                          "  pending                            list the submissions waiting for review\n"
                          "  approve <id> [--folder <name>]     publish one (a single meme needs --folder)\n"
                          "  reject <id> [--note <text>]        reject one\n"
                          "  remove-folder <name>               remove a catalogue folder and its memes\n"
                          "  remove-meme <id>                   remove one catalogue meme\n"
                          "  meme-backup <account-id> on|off    switch an account's meme backup\n");
}

int runAdminCommand(const QStringList& arguments, Database& database, const Clock& clock, QTextStream& out,
                    QTextStream& err) {
    const QString command = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const QString option = command == QLatin1String("approve")  ? QStringLiteral("folder")
                           : command == QLatin1String("reject") ? QStringLiteral("note")
                                                                : QString();
    const std::optional<Words> words = split(rest, option);
    const auto usage = [&] {
        err << adminUsage();
        return 2;
    };
    if (!words)
        return usage();
    const QStringList& plain = words->plain;
    CommunityStore store(database, clock);
    try {
        if (command == QLatin1String("pending") && plain.isEmpty()) {
            const QList<CommunityStore::Pending> pending = store.pending();
            for (const CommunityStore::Pending& p : pending) {
                out << p.id << "  " << (p.isPack ? "pack" : "meme") << "  \"" << printable(p.name) << "\"  "
                    << p.fileCount << (p.fileCount == 1 ? " file" : " files") << "  account " << p.accountID
                    << "  " << isoMillisText(p.createdAtMs);
                if (p.note)
                    out << "  note: " << printable(*p.note);
                out << '\n';
            }
            if (pending.isEmpty())
                out << "nothing is waiting for review\n";
        } else if (command == QLatin1String("approve") && plain.size() == 1) {
            const CommunityStore::Approval approval = store.approve(plain[0], words->option);
            out << "approved " << plain[0] << " into \"" << approval.folder << "\"\n";
            for (const auto& [id, filename] : approval.memes)
                out << "  " << id << "  " << filename << '\n';
        } else if (command == QLatin1String("reject") && plain.size() == 1) {
            store.reject(plain[0], words->option);
            out << "rejected " << plain[0] << '\n';
        } else if (command == QLatin1String("remove-folder") && plain.size() == 1) {
            store.removeFolder(plain[0]);
            out << "removed the catalogue folder \"" << plain[0] << "\"\n";
        } else if (command == QLatin1String("remove-meme") && plain.size() == 1) {
            store.removeMeme(plain[0]);
            out << "removed the catalogue meme " << plain[0] << '\n';
        } else if (command == QLatin1String("meme-backup") && plain.size() == 2 &&
                   (plain[1] == QLatin1String("on") || plain[1] == QLatin1String("off"))) {
            store.setMemeBackup(plain[0], plain[1] == QLatin1String("on"));
            out << "meme backup of account " << plain[0] << " is " << plain[1] << '\n';
        } else {
            return usage();
        }
    } catch (const Error& e) {
        err << "wobblefen-server admin: " << e.description() << '\n';
        return 1;
    }
    out.flush();
    return 0;
}

} // namespace wobblefen::server
