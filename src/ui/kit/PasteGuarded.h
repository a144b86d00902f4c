#pragma once

#include <QMimeData>
#include <QString>

namespace wobblefen {

// The plain text another program offers, read out once: one look at its formats and at most one
// request for the data. Empty when it offers no text, refuses it, has quit since, or never answers
// (then after Qt's clipboard timeout, once).
QString pastedText(const QMimeData* source);
// Whether the source offers text; reads the formats only.
bool offersText(const QMimeData* source);

// A text field whose pastes take the text out of the clipboard data first and insert that, or
// nothing. Qt's own paste asks the program that copied again and again while it inserts (Qt 6.4
// even reads the first of the formats without looking whether any are left), so a program that
// quits half-way, or while nothing is copied at all, crashes it. Every field a user can paste into
// is built on this (Ctrl+V, Shift+Insert, a middle click, the context menu and a drop all paste
// through insertFromMimeData).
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
