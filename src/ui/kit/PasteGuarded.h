#pragma once

#include <QMimeData>
#include <QString>

namespace wobblefen {

// The plain text the clipboard data offers, else the addresses of the files or links it offers, one
// a line; read out once: one look at the formats and at most one request for the data. Empty when
// there is none, or the program that copied refuses it, has quit since, or never answers (then
// after one of Qt's clipboard waits).
QString pastedText(const QMimeData* source);
// Whether the data offers text or addresses; reads the formats only.
bool offersText(const QMimeData* source);

// A text field whose pastes take the text out of the clipboard data first and insert that, or
// nothing. Qt's own paste asks the program that copied for its formats again and again while it
// inserts, and Qt 6.4 reads the first of them without looking whether any are left: a program that
// quits in between (nothing owns the clipboard then) crashes it. Every multi-line field a user can
// paste into is built on this (Ctrl+V, Shift+Insert, a middle click, the context menu and a drop
// all paste through insertFromMimeData).
template <typename TextEdit> class PasteGuarded : public TextEdit {
public:
    using TextEdit::TextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override {
        const QString text = pastedText(source);
        if (text.isEmpty())
            return;
        this->insertPlainText(text);
        this->ensureCursorVisible();
    }
    // The context menu's Paste and a drag ask this: no request for the data, which the paste
    // itself makes.
    bool canInsertFromMimeData(const QMimeData* source) const override { return offersText(source); }
};

} // namespace wobblefen
