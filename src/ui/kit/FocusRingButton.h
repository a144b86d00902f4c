#pragma once

#include <QAbstractButton>

namespace wobblefen {

// A button of the kit that draws its own focus ring, and shows it only while focus came from the
// keyboard.
class FocusRingButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;
};

} // namespace wobblefen
