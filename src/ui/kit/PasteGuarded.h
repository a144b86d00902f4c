#pragma once

#include <QMimeData>

namespace wobblefen {

// A text field that pastes clipboard data offering no format as nothing. On X11 that is what a
// paste gets when no program owns the clipboard or the selection (nothing copied yet, or the program
// that copied has quit), and Qt 6.4's own paste of it reads past the end of the empty format list.
// Every field a user can paste into is built on this (Ctrl+V, Shift+Insert, a middle click, the
// context menu and a drop all paste through insertFromMimeData).
template <typename TextEdit> class PasteGuarded : public TextEdit {
public:
    using TextEdit::TextEdit;

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (source && !source->formats().isEmpty())
            TextEdit::insertFromMimeData(source);
    }
};

} // namespace wobblefen
