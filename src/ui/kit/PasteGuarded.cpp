#include "ui/kit/PasteGuarded.h"

#include "core/Text.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// The text formats, the one that names its encoding first. On X11 Qt lists UTF8_STRING, STRING
// and TEXT as "text/plain".
QString textFormat(const QStringList& formats) {
    for (const QString& format : {u"text/plain;charset=utf-8"_s, u"text/plain"_s}) {
        if (formats.contains(format))
            return format;
    }
    return {};
}

} // namespace

QString pastedText(const QMimeData* source) {
    if (!source)
        return {};
    const QStringList formats = source->formats();
    // As bytes: one request; Qt hands text it read in another encoding over as UTF-8.
    if (const QString format = textFormat(formats); !format.isEmpty())
        return QString::fromUtf8(source->data(format));
    // Files and links without a text of their own: their addresses, one a line, as Qt's paste did.
    if (formats.contains(u"text/uri-list"_s)) {
        QString text;
        for (const QUrl& url : source->urls())
            text += url.toString() + u'\n';
        return text;
    }
    return {};
}

void fitWrapToParagraphs(QPlainTextEdit* field, int position, int charsRemoved, int charsAdded) {
    // Laid out in a few tens of milliseconds even as one unbroken run.
    constexpr int kLongParagraph = 20'000;
    if (field->lineWrapMode() == QPlainTextEdit::NoWrap)
        return;
    const QTextDocument* document = field->document();
    if (field->wordWrapMode() != QTextOption::WrapAnywhere) {
        // Only the paragraphs changed can have grown long.
        for (QTextBlock block = document->findBlock(position);
             block.isValid() && block.position() <= position + charsAdded; block = block.next()) {
            if (block.length() > kLongParagraph) {
                field->setWordWrapMode(QTextOption::WrapAnywhere);
                return;
            }
        }
        return;
    }
    if (charsRemoved == 0)
        return;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (block.length() > kLongParagraph)
            return;
    }
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

QString cutToRoom(const QString& text, const QString& held, qsizetype cap) {
    const qsizetype room = cap - Text::graphemeCount(held);
    return room > 0 ? Text::graphemePrefix(text, int(room)) : QString();
}

void showCutNote(QAbstractScrollArea* field, qsizetype cap) {
    constexpr int kShownMs = 8000;
    constexpr int kInset = 4;
    auto* note = field->findChild<QLabel*>(u"cutNote"_s, Qt::FindDirectChildrenOnly);
    if (!note) {
        note = new QLabel(field);
        note->setObjectName(u"cutNote"_s);
        note->setWordWrap(true);
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        note->setAutoFillBackground(true);
        note->setForegroundRole(QPalette::ToolTipText);
        note->setBackgroundRole(QPalette::ToolTipBase);
        note->setContentsMargins(4, 2, 4, 2);
        auto* hide = new QTimer(note);
        hide->setObjectName(u"cutNoteTimer"_s);
        hide->setSingleShot(true);
        hide->setInterval(kShownMs);
        QObject::connect(hide, &QTimer::timeout, note, &QWidget::hide);
    }
    note->setText(
        u"Cut to fit: this field holds up to %1 characters."_s.arg(QLocale(QLocale::English).toString(cap)));
    // Along the top of the field, over its text: the top stays put while the field grows.
    note->setFixedWidth(std::max(field->width() - 2 * kInset, 40));
    note->adjustSize();
    note->move(kInset, kInset);
    note->show();
    note->raise();
    note->findChild<QTimer*>(u"cutNoteTimer"_s)->start();
}

bool offersText(const QMimeData* source) {
    if (!source)
        return false;
    const QStringList formats = source->formats();
    return !textFormat(formats).isEmpty() || formats.contains(u"text/uri-list"_s);
}

} // namespace wobblefen
