#pragma once

#include <QList>
#include <QString>

namespace wobblefen {

// One line of meeting notes as the notes view draws it.
struct NotesMarkdownLine {
    enum class Kind { heading, bullet, body, blank };

    Kind kind = Kind::blank;
    QString text; // the line without its marker; empty for a blank line

    bool operator==(const NotesMarkdownLine&) const = default;
};

// The little Markdown meeting notes are written in: "#"/"##" headings, "- " bullets, body lines.
namespace NotesMarkdown {

// One line per line of `text` (every newline character ends one, so CR LF leaves an empty line
// between), each trimmed of horizontal space before it is classified; an empty text is one blank
// line.
QList<NotesMarkdownLine> parse(const QString& text);

} // namespace NotesMarkdown

} // namespace wobblefen
