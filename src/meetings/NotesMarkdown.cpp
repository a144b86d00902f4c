#include "meetings/NotesMarkdown.h"

namespace wobblefen::NotesMarkdown {

namespace {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Spaces and tabs, not newlines.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(QStringView line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isHorizontalSpace(line[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(line[end - 1]))
        --end;
    return line.mid(begin, end - begin).toString();
}

NotesMarkdownLine classify(const QString& line) {
    using Kind = NotesMarkdownLine::Kind;
    if (line.isEmpty())
        return {Kind::blank, {}};
    if (line.startsWith(QStringLiteral("## ")))
        return {Kind::heading, line.mid(3)};
    if (line.startsWith(QStringLiteral("# ")))
        return {Kind::heading, line.mid(2)};
    if (line.startsWith(QStringLiteral("- ")))
        return {Kind::bullet, line.mid(2)};
    return {Kind::body, line};
}

} // namespace

QList<NotesMarkdownLine> parse(const QString& text) {
    QList<NotesMarkdownLine> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isNewline(text[i]))
            continue;
        lines.append(classify(trimmedHorizontally(QStringView(text).mid(start, i - start))));
        start = i + 1;
    }
    return lines;
}

} // namespace wobblefen::NotesMarkdown
