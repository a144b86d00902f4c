#pragma once

#include <QString>
#include <QWidget>

namespace wobblefen {

// Meeting notes drawn line by line: headings in ink, bullets behind a red "•", body text; the
// notes come from a model, so every line is plain text and only bullets and body are selectable.
class NotesMarkdownText : public QWidget {
    Q_OBJECT
public:
    explicit NotesMarkdownText(const QString& markdown, QWidget* parent = nullptr);
};

} // namespace wobblefen
