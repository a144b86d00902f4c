#include "ui/meetings/NotesMarkdownText.h"

#include "meetings/NotesMarkdown.h"
#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace wobblefen {

namespace {

KitLabel* textLabel(const QString& text, const DynamicColor& colour, const QFont& font, bool selectable,
                    QWidget* parent) {
    auto* label = new KitLabel(text, colour, font, parent);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    return label;
}

} // namespace

NotesMarkdownText::NotesMarkdownText(const QString& markdown, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notesMarkdownText"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QFont body = DormFonts::system(13);
    for (const NotesMarkdownLine& line : NotesMarkdown::parse(markdown)) {
        switch (line.kind) {
        case NotesMarkdownLine::Kind::heading:
            column->addSpacing(6);
            column->addWidget(
                textLabel(line.text, RevizUvera::ink(), DormFonts::system(13, QFont::DemiBold), false, this));
            break;
        case NotesMarkdownLine::Kind::bullet: {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* dot = textLabel(QStringLiteral("\u2022"), RevizUvera::redInk(), body, false, this);
            row->addWidget(dot, 0, Qt::AlignTop);
            row->addWidget(textLabel(line.text, RevizUvera::inkSoft(), body, true, this), 1);
            column->addLayout(row);
            break;
        }
        case NotesMarkdownLine::Kind::body:
            column->addWidget(textLabel(line.text, RevizUvera::inkSoft(), body, true, this));
            break;
        case NotesMarkdownLine::Kind::blank:
            column->addSpacing(4);
            break;
        }
    }
}

} // namespace wobblefen
