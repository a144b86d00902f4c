#pragma once

#include <QMimeData>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

class QDropEvent;
class QAbstractScrollArea;
class QPlainTextEdit;

namespace wobblefen {

// The plain text the clipboard data offers, else the addresses of the files or links it offers, one
// a line; read out once: one look at the formats and at most one request for the data. Empty when
// there is none, or the program that copied refuses it, has quit since, or never answers (then
// after one of Qt's clipboard waits).
QString pastedText(const QMimeData* source);
// Whether the data offers text or addresses; reads the formats only.
bool offersText(const QMimeData* source);

// The most characters a pasted-into field holds by default. A text field lays out each paragraph
// whole on every key typed in it, so one paragraph of a few megabytes keeps the app from its events
// for seconds and its layout takes gigabytes; this much stays quick to type in on a slow machine.
inline constexpr qsizetype kFieldCharacterCap = 250'000;

// Qt wraps a paragraph at word boundaries where it can and anywhere where it cannot, and for each
// line it looks for a word boundary through the rest of an unbroken run: a paragraph of one word or
// one line of data hundreds of thousands of characters long takes many seconds to lay out, again
// on every key. Once a paragraph of `field` is that long the field wraps anywhere, and at word
// boundaries again once none is. Called with each change of its document.
void fitWrapToParagraphs(QPlainTextEdit* field, int position, int charsRemoved, int charsAdded);

// `text` cut to fit a field that holds `held` characters (the selection it replaces not counted) of
// at most `cap`: empty when there is no room.
QString cutToRoom(const QString& text, const QString& held, qsizetype cap);
// Shows in `field`, for a few seconds, that what came in was cut to `cap` characters.
void showCutNote(QAbstractScrollArea* field, qsizetype cap);

// A text field whose pastes take the text out of the clipboard data first and insert that, or
// nothing. Qt's own paste asks the program that copied for its formats again and again while it
// inserts, and Qt 6.4 reads the first of them without looking whether any are left: a program that
// quits in between (nothing owns the clipboard then) crashes it. Every multi-line field a user can
// paste into is built on this (Ctrl+V, Shift+Insert, a middle click, the context menu and a drop
// all paste through insertFromMimeData). What comes in is cut so that the field holds at most its
// cap, and the field then says so.
template <typename TextEdit> class PasteGuarded : public TextEdit {
public:
    explicit PasteGuarded(QWidget* parent = nullptr) : TextEdit(parent) {
        QObject::connect(this->document(), &QTextDocument::contentsChange, this,
                         [this](int position, int removed, int added) {
                             fitWrapToParagraphs(this, position, removed, added);
                         });
    }

    qsizetype characterCap() const { return m_cap; }
    void setCharacterCap(qsizetype cap) { m_cap = cap; }

protected:
    void insertFromMimeData(const QMimeData* source) override {
        QString text = pastedText(source);
        if (text.isEmpty())
            return;
        // Counting characters costs a pass over the text; one that fits in code units fits anyway.
        const qsizetype held = this->document()->characterCount() - 1;
        if (held + text.size() > m_cap) {
            QString kept = this->toPlainText();
            const QTextCursor cursor = this->textCursor();
            // The selection a paste replaces makes room.
            kept.remove(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart());
            const qsizetype size = text.size();
            text = cutToRoom(text, kept, m_cap);
            if (text.size() < size)
                showCutNote(this, m_cap);
            if (text.isEmpty())
                return;
        }
        this->insertPlainText(text);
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
    bool canInsertFromMimeData(const QMimeData* source) const override { return offersText(source); }

private:
    qsizetype m_cap = kFieldCharacterCap;
    bool m_dropping = false;
};

} // namespace wobblefen
