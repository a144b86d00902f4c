#pragma once

#include <QString>
#include <QStringList>

namespace wobblefen::test {

// The shapes a long model reply can take, which cost the chat's display differently.
enum class ReplyShape { paragraphs, paragraph, line, word };

// The pieces of a reply of at least `characters` characters of `shape`: a word or two each, or,
// for one long word, 200 letters each.
inline QStringList replyPieces(ReplyShape shape, int characters) {
    static const QStringList words{QStringLiteral("the "),    QStringLiteral("essay "),
                                   QStringLiteral("is due "), QStringLiteral("on Friday, "),
                                   QStringLiteral("and "),    QStringLiteral("bio "),
                                   QStringLiteral("lab. ")};
    static const QStringList fields{QStringLiteral("id=4711,"), QStringLiteral("score=12.5;"),
                                    QStringLiteral("tag=bio,"), QStringLiteral("due=fri;")};
    QStringList pieces;
    qsizetype size = 0;
    for (int i = 0; size < characters; ++i) {
        QString piece;
        switch (shape) {
        case ReplyShape::paragraphs:
            piece = i % 150 == 149 ? QStringLiteral("\n\n") : words[i % words.size()];
            break;
        case ReplyShape::paragraph:
            piece = words[i % words.size()];
            break;
        case ReplyShape::line:
            piece = fields[i % fields.size()];
            break;
        case ReplyShape::word:
            for (int j = 0; j < 200; ++j)
                piece += QChar(u'a' + (i + j) % 26);
            break;
        }
        size += piece.size();
        pieces << piece;
    }
    return pieces;
}

// Short numbered lines of at least `characters` characters in all, each ending in a line break.
inline QString manyLines(int characters) {
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("%1: the essay is due on Friday, and bio lab.\n").arg(i, 6, 10, QChar(u'0'));
    return text;
}

} // namespace wobblefen::test
