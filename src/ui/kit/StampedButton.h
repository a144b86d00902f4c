#pragma once

#include "ui/kit/StampedButtonStyle.h"

#include <QAbstractButton>

namespace wobblefen {

// A push button drawn in the StampedButtonStyle. It always takes the width of its whole label.
class StampedButton : public QAbstractButton {
    Q_OBJECT
public:
    StampedButton(const QString& text, StampedButtonStyle style, QWidget* parent = nullptr);

    const StampedButtonStyle& style() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus ring shows only when focus came from the keyboard.
    bool m_keyboardFocus = false;
    StampedButtonStyle m_style;
};

} // namespace wobblefen
