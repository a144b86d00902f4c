#include "ui/kit/PasteGuarded.h"

#include "core/Text.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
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

const QString kUnreadablePasteNote =
    u"The paste could not be read: the program it was copied from did not hand it over."_s;

PastedText pastedText(const QMimeData* source) {
    if (!source)
        return {};
    const QStringList formats = source->formats();
    // As bytes: one request; Qt hands text it read in another encoding over as UTF-8.
    if (const QString format = textFormat(formats); !format.isEmpty()) {
        PastedText pasted{QString::fromUtf8(source->data(format))};
        pasted.unreadable = pasted.text.isEmpty();
        return pasted;
    }
    // Files and links without a text of their own: their addresses, one a line, as Qt's paste did.
    if (formats.contains(u"text/uri-list"_s)) {
        PastedText pasted;
        for (const QUrl& url : source->urls())
            pasted.text += url.toString() + u'\n';
        pasted.unreadable = pasted.text.isEmpty();
        return pasted;
    }
    return {};
}

bool hasLongParagraph(const QTextDocument* document) {
    if (document->characterCount() <= kLongParagraph)
        return false;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        if (block.length() > kLongParagraph)
            return true;
    }
    return false;
}

void fitWrapToParagraphs(QPlainTextEdit* field, int position, int charsRemoved, int charsAdded) {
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
    if (charsRemoved == 0 || hasLongParagraph(document))
        return;
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

bool readyForInsert(QPlainTextEdit* field, QStringView text, int from, int to) {
    if (text.size() < kLongFieldText || field->lineWrapMode() == QPlainTextEdit::NoWrap)
        return false;
    if (field->wordWrapMode() != QTextOption::WrapAnywhere) {
        // The paragraphs the text makes, as fitWrapToParagraphs would find them once it is in: the
        // first joins the part of the paragraph before `from`, the last the rest after `to`; each
        // counts its separator, as a block's length does.
        const QTextDocument* document = field->document();
        const QTextBlock first = document->findBlock(from);
        const QTextBlock last = document->findBlock(to);
        qsizetype run = from - first.position();
        qsizetype longest = 0;
        for (const QChar c : text) {
            if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) {
                longest = std::max(longest, run + 1);
                run = 0;
            } else {
                ++run;
            }
        }
        if (last.isValid())
            run += last.position() + last.length() - to;
        longest = std::max(longest, run);
        if (longest > kLongParagraph)
            field->setWordWrapMode(QTextOption::WrapAnywhere);
    }
    // This many characters fill more lines than a field shows at any width.
    QScrollBar* bar = field->verticalScrollBar();
    if (field->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || bar->isVisible())
        return false;
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return true;
}

void settleAfterInsert(QPlainTextEdit* field, bool shownScrollBar) {
    // As fitWrapToParagraphs would have left it, had it followed each step of the insert.
    if (field->lineWrapMode() != QPlainTextEdit::NoWrap) {
        const bool anywhere = field->wordWrapMode() == QTextOption::WrapAnywhere;
        if (hasLongParagraph(field->document()) != anywhere)
            field->setWordWrapMode(anywhere ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                            : QTextOption::WrapAnywhere);
    }
    // From the event loop: a drop inserts inside an edit block that is still open here, and the
    // text is laid out, and the scroll range set, only once it closes; a scroll bar given back
    // before then would go, and come again, each time changing the width the text is laid out at.
    if (shownScrollBar)
        QMetaObject::invokeMethod(
            field, [field] { field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded); }, Qt::QueuedConnection);
}

void keepLongParagraphsShaped(QTextDocument* document, int position, int charsAdded) {
    // Shaped again in well under a millisecond.
    constexpr int kKeptFrom = 2'000;
    for (QTextBlock block = document->findBlock(position);
         block.isValid() && block.position() <= position + charsAdded; block = block.next()) {
        if (block.length() > kKeptFrom)
            block.layout()->setCacheEnabled(true);
    }
}

namespace {

struct Room {
    qsizetype end;
    bool byUnits;
};

// How far the text that comes in may run, as a position in `whole` past `lead` (the part of it
// already in the field): a cut at a cluster boundary after at most `characters` clusters and
// `units` units of the text. Clusters are those of the text alone, as the field is counted alone.
Room roomEnd(const QString& whole, qsizetype lead, qsizetype characters, qsizetype units) {
    const QStringView text = QStringView(whole).mid(lead);
    if (text.size() <= std::min(characters, units))
        return {whole.size(), false};
    Text::GraphemeBoundaries clusters(text);
    qsizetype end = 0;
    for (qsizetype counted = 0; counted < characters; ++counted) {
        const qsizetype next = clusters.toNextBoundary();
        if (next == -1)
            return {whole.size(), false};
        if (next > units)
            return {lead + end, true};
        end = next;
    }
    return {lead + end, false};
}

// `whole` past `lead` with each cluster cut to its first kMaxClusterCodePoints code points; the
// part of a cluster in `lead` counts, and is kept. `cut` tells whether anything past `lead` went. A
// cluster cut short may join the next one (a kept part ending in a joiner, say): `tooLong` is set
// to the start of the first cluster from which anything went.
QString boundClusters(const QString& whole, qsizetype lead, bool& cut, qsizetype& tooLong) {
    QString kept;
    kept.reserve(whole.size() - lead);
    Text::GraphemeBoundaries clusters(whole);
    cut = false;
    qsizetype start = 0;
    for (qsizetype end = clusters.toNextBoundary(); end != -1; start = end, end = clusters.toNextBoundary()) {
        qsizetype keptEnd = start;
        for (int codePoints = 0; keptEnd < end && codePoints < kMaxClusterCodePoints; ++codePoints)
            keptEnd += QChar::isHighSurrogate(whole.at(keptEnd).unicode()) && keptEnd + 1 < end ? 2 : 1;
        keptEnd = std::max(keptEnd, lead);
        if (keptEnd < end && !cut) {
            cut = true;
            tooLong = start;
        }
        const qsizetype from = std::max(start, lead);
        if (keptEnd > from)
            kept += QStringView(whole).mid(from, keptEnd - from);
    }
    return kept;
}

// Whether a cluster of `text` may be longer than one code unit: below U+0300 every code unit but a
// CR is a cluster of its own.
bool mayJoin(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x300 || c == u'\r'; });
}

} // namespace

FittedText fitToRoom(const QString& text, QStringView before, qsizetype heldUnits,
                     const std::function<qsizetype()>& heldCharacters, qsizetype cap, qsizetype unitCap) {
    const bool joins = mayJoin(text);
    // Only the last cluster of what comes before can be continued.
    qsizetype leadStart = before.size();
    if (!before.isEmpty() && joins) {
        Text::GraphemeBoundaries clusters(before);
        clusters.toEnd();
        leadStart = std::max<qsizetype>(0, clusters.toPreviousBoundary());
    }
    const qsizetype lead = before.size() - leadStart;
    QString whole = before.mid(leadStart).toString() + text;
    bool clustersCut = false;
    if (joins) {
        qsizetype tooLong = 0;
        whole = whole.left(lead) + boundClusters(whole, lead, clustersCut, tooLong);
        bool joined = false;
        // Clusters that the cut joined, which are rare: each goes with all that follows it.
        if (clustersCut && (boundClusters(whole, lead, joined, tooLong), joined))
            whole.truncate(std::max(lead, tooLong));
    }
    const qsizetype units = whole.size() - lead;
    Room room{whole.size(), false};
    if (heldUnits + units > std::min(cap, unitCap)) {
        const qsizetype characterRoom = heldUnits + units > cap ? cap - heldCharacters() : cap;
        room = roomEnd(whole, lead, std::max<qsizetype>(0, characterRoom),
                       std::max<qsizetype>(0, unitCap - heldUnits));
    }
    FittedText fitted{whole.mid(lead, room.end - lead), {}};
    const QString capText = QLocale(QLocale::English).toString(cap);
    if (room.end < whole.size() && room.byUnits)
        fitted.note = u"Cut to fit: this field holds up to %1 characters, fewer of long ones."_s.arg(capText);
    else if (room.end < whole.size())
        fitted.note = u"Cut to fit: this field holds up to %1 characters."_s.arg(capText);
    else if (clustersCut)
        fitted.note =
            u"Cut to fit: a character in this field holds up to %1 code points."_s.arg(kMaxClusterCodePoints);
    return fitted;
}

FittedText fitToDocument(const QString& text, QTextDocument* document, int from, int to, qsizetype cap) {
    // The cluster the text may continue lies in the few units before it.
    QTextCursor lead(document);
    lead.setPosition(std::max(0, from - 2 * kMaxClusterCodePoints - 2));
    lead.setPosition(from, QTextCursor::KeepAnchor);
    const QString before = lead.selectedText();
    const qsizetype heldUnits = document->characterCount() - 1 - (to - from);
    return fitToRoom(
        text, before, heldUnits,
        [document, from, to] {
            QString kept = document->toPlainText();
            // The selection the text replaces makes room.
            kept.remove(from, to - from);
            return qsizetype(Text::graphemeCount(kept));
        },
        cap, cap);
}

void showPasteNote(QAbstractScrollArea* field, const QString& text) {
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
    note->setText(text);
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
