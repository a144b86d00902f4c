#pragma once

#include "core/FreedMemory.h"

#include <QDropEvent>
#include <QEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

class QAbstractScrollArea;
class QPlainTextEdit;

namespace wobblefen {

// The plain text the clipboard data offers, else the addresses of the files or links it offers, one
// a line; read out once: one look at the formats and at most one request for the data. Empty when
// there is none, or the program that copied refuses it, has quit since, or never answers (then
// after one of Qt's clipboard waits). `unreadable` when text was offered and none came: the
// program refused it or quit before or while handing it over.
struct PastedText {
    QString text;
    bool unreadable = false;
};
PastedText pastedText(const QMimeData* source);
// Whether the data offers text or addresses; reads the formats only.
bool offersText(const QMimeData* source);

// The most characters a pasted-into field holds by default. A text field lays out each paragraph
// whole on every key typed in it, so one paragraph of a few megabytes keeps the app from its events
// for seconds and its layout takes gigabytes; this much stays quick to type in on a slow machine.
inline constexpr qsizetype kFieldCharacterCap = 250'000;
// Laying out and shaping cost grows with UTF-16 units, not characters: a character may be an emoji
// sequence of eleven units or a letter under any number of marks. A field holds as many units as
// characters, what 250,000 short ones cost: a text of long characters is cut earlier.
inline constexpr qsizetype kFieldUnitCap = kFieldCharacterCap;
// The most code points of one character (grapheme cluster) that come in. A cluster is shaped as one
// piece, and a line cannot break inside it, so its cost grows with its length past any cap; Qt
// shapes it again at every paint of the caret. The longest clusters of real text (a Tibetan or
// Hangul stack, a family emoji, a letter with a few accents, a flag with its tag sequence) are
// under a dozen code points; 32 leaves room for any of those with marks added.
inline constexpr int kMaxClusterCodePoints = 32;
// From this many characters everything a field does (keys, resizes, paints) runs with
// LargeBuffersOnHeap: laying such a text out takes buffers of a megabyte and more.
inline constexpr int kLongFieldText = 20'000;
// A paragraph this long is laid out in a few tens of milliseconds even as one unbroken run; past it
// a field wraps anywhere, and waits for a new width to rest before it wraps at it.
inline constexpr int kLongParagraph = 20'000;
// How long a field's width must rest before a long paragraph is wrapped at it.
inline constexpr int kRewrapRestMs = 200;

// Whether `document` holds a paragraph longer than kLongParagraph.
bool hasLongParagraph(const QTextDocument* document);

// Text that comes into a field, fitted to it: the kept part and, when something was cut, the note
// that says so.
struct FittedText {
    QString text;
    QString note;
};

// `text` fitted to go into a field at a place after `before` (the field's text up to there, or as
// much of its end as a cluster can reach), where the field holds `heldUnits` UTF-16 units besides
// what `text` replaces, `heldCharacters()` characters of them (asked only when the text may not
// fit): every cluster cut to kMaxClusterCodePoints (counting the part of it already in the field),
// then the whole cut at a cluster boundary to the room left of `cap` characters and `unitCap`
// units. A cluster of ordinary length is never split.
FittedText fitToRoom(const QString& text, QStringView before, qsizetype heldUnits,
                     const std::function<qsizetype()>& heldCharacters, qsizetype cap,
                     qsizetype unitCap = kFieldUnitCap);
// `text` fitted to come into `document` in place of its text from `from` to `to`, in a field of at
// most `cap` characters and as many units.
FittedText fitToDocument(const QString& text, QTextDocument* document, int from, int to, qsizetype cap);

// Qt wraps a paragraph at word boundaries where it can and anywhere where it cannot, and for each
// line it looks for a word boundary through the rest of an unbroken run: a paragraph of one word or
// one line of data hundreds of thousands of characters long takes many seconds to lay out, again
// on every key. Once a paragraph of `field` is that long the field wraps anywhere, and at word
// boundaries again once none is. Called with each change of its document.
void fitWrapToParagraphs(QPlainTextEdit* field, int position, int charsRemoved, int charsAdded);

// Readies `field` for `text` to come in in place of its text from `from` to `to`, so that a long text
// is laid out once, at the width it is shown at: the wrapping its paragraphs need is set before it
// comes in, and the scroll bar it will bring is shown, where either would otherwise lay the whole text
// out again as it arrives. Returns whether the scroll bar was shown for it. `settleAfterInsert` then
// gives the scroll bar back to its policy and wraps as the text now in the field needs, should the
// readying have guessed wrong.
bool readyForInsert(QPlainTextEdit* field, QStringView text, int from, int to);
void settleAfterInsert(QPlainTextEdit* field, bool shownScrollBar);

// Qt throws a paragraph's shaped text away once it has laid it out, and shapes the whole paragraph
// again to place the caret, to draw it and to move it; in a paragraph of a few hundred thousand
// characters each of those costs as much as the layout. The long paragraphs among those changed
// keep theirs (some tens of bytes a character) until they change again. Called with each change of
// the document.
void keepLongParagraphsShaped(QTextDocument* document, int position, int charsAdded);

// Shows `note` in `field` for a few seconds: what came in was cut, or could not be read.
void showPasteNote(QAbstractScrollArea* field, const QString& note);
// The note of a paste whose text was offered and never came.
extern const QString kUnreadablePasteNote;

// A text field whose pastes take the text out of the clipboard data first and insert that, or
// nothing. Qt's own paste asks the program that copied for its formats again and again while it
// inserts, and Qt 6.4 reads the first of them without looking whether any are left: a program that
// quits in between (nothing owns the clipboard then) crashes it. Every multi-line field a user can
// paste into is built on this (Ctrl+V, Shift+Insert, a middle click, the context menu and a drop
// all paste through insertFromMimeData). What comes in is cut so that the field holds at most its
// cap and no character past its longest, and the field then says so, as it says when the text
// offered could not be read.
//
// A paragraph of a few hundred thousand characters is shaped and wrapped whole at every new width:
// dragging a window's edge would lay it out again at each step, a second or more each on a busy
// machine, and the window would fall behind the drag for as long. While the width changes, such a
// paragraph keeps the lines it has (cut at the edge, or short of it, for a moment), and is wrapped
// once at the width it comes to rest at.
template <typename TextEdit> class PasteGuarded : public TextEdit {
public:
    explicit PasteGuarded(QWidget* parent = nullptr) : TextEdit(parent) {
        // The field itself takes the drags over its margins and scroll bar; its viewport those over
        // the text.
        this->setAcceptDrops(true);
        QObject::connect(this->document(), &QTextDocument::contentsChange, this,
                         [this](int position, int removed, int added) {
                             // A text put in is wrapped as it needs once it is in: a clear on the
                             // way would undo its readying.
                             if (!m_putting)
                                 fitWrapToParagraphs(this, position, removed, added);
                             keepLongParagraphsShaped(this->document(), position, added);
                         });
    }

    qsizetype characterCap() const { return m_cap; }
    void setCharacterCap(qsizetype cap) { m_cap = cap; }

    // A drag over `around`, a widget about the text (the field's own margins and scroll bar, a frame
    // it sits in), taken as over the nearest point of the text: text dropped anywhere on the field
    // goes into it, as dropped on the text itself.
    void takeDragOver(QWidget* around, QEvent* event) {
        if (event->type() == QEvent::DragLeave) {
            this->dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
            return;
        }
        auto* drag = static_cast<QDropEvent*>(event);
        const QWidget* view = this->viewport();
        const QPoint over = view->mapFromGlobal(around->mapToGlobal(drag->position().toPoint()));
        const QPoint at(std::clamp(over.x(), 0, std::max(0, view->width() - 1)),
                        std::clamp(over.y(), 0, std::max(0, view->height() - 1)));
        const auto actions = drag->possibleActions();
        const QMimeData* data = drag->mimeData();
        const auto buttons = drag->buttons();
        const auto modifiers = drag->modifiers();
        const auto answer = [drag](const QDropEvent& moved) {
            drag->setDropAction(moved.dropAction());
            drag->setAccepted(moved.isAccepted());
        };
        if (event->type() == QEvent::DragEnter) {
            QDragEnterEvent moved(at, actions, data, buttons, modifiers);
            this->dragEnterEvent(&moved);
            answer(moved);
        } else if (event->type() == QEvent::DragMove) {
            QDragMoveEvent moved(at, actions, data, buttons, modifiers);
            this->dragMoveEvent(&moved);
            answer(moved);
        } else if (event->type() == QEvent::Drop) {
            QDropEvent moved(at, actions, data, buttons, modifiers);
            this->dropEvent(&moved);
            answer(moved);
        }
    }

protected:
    bool event(QEvent* event) override {
        // Drags over the field's margins and scroll bar come here, those over the text to the
        // viewport; a scroll area ignores these, so a drop a little off the text did nothing.
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
            takeDragOver(this, event);
            return true;
        default:
            break;
        }
        if (this->document()->characterCount() < kLongFieldText)
            return TextEdit::event(event);
        const bool edits = event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod;
        const LargeBuffersOnHeap heap;
        const bool taken = TextEdit::event(event);
        // The long text went (sent, cleared, cut): what its layouts held goes back to the system.
        if (edits && this->document()->characterCount() < kLongFieldText)
            releaseFreedMemory();
        return taken;
    }
    // Paints, and the viewport's resizes, lay the text out too.
    bool viewportEvent(QEvent* event) override {
        if (this->document()->characterCount() < kLongFieldText)
            return TextEdit::viewportEvent(event);
        const LargeBuffersOnHeap heap;
        return TextEdit::viewportEvent(event);
    }
    // Called for its viewport's resizes.
    void resizeEvent(QResizeEvent* event) override {
        const bool newWidth = event->oldSize().width() != event->size().width();
        const bool held = newWidth && !m_rewrapping && hasLongParagraph(this->document());
        // The first new width after a rest is laid out at once, so that a field shown, restyled or
        // resized once holds the lines it shows; the widths of a drag after it keep those lines
        // until the width rests.
        const bool resting = !m_rewrap || !m_rewrap->isActive();
        if (!held || resting) {
            TextEdit::resizeEvent(event);
            if (newWidth || m_rewrapping)
                m_linesWidth = event->size().width();
            if (held)
                rewrapTimer()->start();
            return;
        }
        // Qt lays the text out again only for a new width: this one keeps the old lines for now.
        QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
        TextEdit::resizeEvent(&sameWidth);
        rewrapTimer()->start();
    }
    void insertFromMimeData(const QMimeData* source) override {
        const bool offered = std::exchange(m_offered, false);
        const auto [pasted, unreadable] = pastedText(source);
        // Otherwise the person waited through Qt's wait for nothing, and is not told why. Text the
        // menu's Paste was offered counts too: its program may have quit before the paste.
        if (unreadable || (offered && pasted.isEmpty()))
            showPasteNote(this, kUnreadablePasteNote);
        if (pasted.isEmpty())
            return;
        const QTextCursor cursor = this->textCursor();
        const FittedText fitted =
            fitToDocument(pasted, this->document(), cursor.selectionStart(), cursor.selectionEnd(), m_cap);
        if (!fitted.note.isEmpty())
            showPasteNote(this, fitted.note);
        const QString& text = fitted.text;
        if (text.isEmpty())
            return;
        putText(text, cursor.selectionStart(), cursor.selectionEnd(), [&] { this->insertPlainText(text); });
        // A drop inserts inside an edit block that is still open here: the document's layout has
        // not heard of the change yet, and bringing the caret into view now reads the lines laid
        // out for the text before it (past their end: a null line). The drop does it once the
        // block has closed.
        if (!m_dropping)
            this->ensureCursorVisible();
    }
    void dropEvent(QDropEvent* event) override {
        m_dropping = true;
        TextEdit::dropEvent(event);
        m_dropping = false;
        this->ensureCursorVisible();
    }
    // The context menu's Paste and a drag ask this: no request for the data, which the paste
    // itself makes.
    bool canInsertFromMimeData(const QMimeData* source) const override {
        m_offered = offersText(source);
        return m_offered;
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        m_offered = false;
        TextEdit::dragLeaveEvent(event);
    }

    // Has `put` bring `text` in, in place of the field's text from `from` to `to`, laid out once.
    template <typename Put> void putText(QStringView text, int from, int to, Put put) {
        // A field that held a short text when the event that brings a long one was sent lays it
        // out with its buffers mapped apart.
        std::optional<LargeBuffersOnHeap> heap;
        if (text.size() >= kLongFieldText)
            heap.emplace();
        const bool shownScrollBar = readyForInsert(this, text, from, to);
        {
            const QScopedValueRollback<bool> putting(m_putting, true);
            put();
        }
        settleAfterInsert(this, shownScrollBar);
    }

private:
    QTimer* rewrapTimer() {
        if (!m_rewrap) {
            m_rewrap = new QTimer(this);
            m_rewrap->setSingleShot(true);
            m_rewrap->setInterval(kRewrapRestMs);
            QObject::connect(m_rewrap, &QTimer::timeout, this, [this] { rewrap(); });
        }
        return m_rewrap;
    }
    // Wraps the text at the width the field came to rest at, as its viewport's resize to it would
    // have: through the field's own resize handling, which may measure what it needs.
    void rewrap() {
        const QSize size = this->viewport()->size();
        if (size.width() == m_linesWidth)
            return;
        QResizeEvent resized(size, QSize(-1, size.height()));
        const LargeBuffersOnHeap heap;
        m_rewrapping = true;
        this->resizeEvent(&resized);
        m_rewrapping = false;
    }

    QTimer* m_rewrap = nullptr;
    bool m_rewrapping = false;
    // The width the text's lines were last laid out for.
    int m_linesWidth = -1;
    qsizetype m_cap = kFieldCharacterCap;
    bool m_dropping = false;
    bool m_putting = false;
    // Whether text was offered at the last look before a paste or drop.
    mutable bool m_offered = false;
};

} // namespace wobblefen
