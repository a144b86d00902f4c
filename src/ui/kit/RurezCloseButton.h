#pragma once

#include <QAbstractButton>

namespace wobblefen {

// The small round "Close" control of sheets and windows: it closes the dialog or window it is in,
// and does nothing when it is not inside one.
class RurezCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 22;

    explicit RurezCloseButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The focus ring shows only when focus came from the keyboard.
    bool m_keyboardFocus = false;
    void dismiss();
};

} // namespace wobblefen
