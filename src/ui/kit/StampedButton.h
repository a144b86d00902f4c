#pragma once

#include "ui/kit/StampedButtonStyle.h"

#include "ui/kit/FocusRingButton.h"

namespace wobblefen {

// A push button drawn in the StampedButtonStyle. It always takes the width of its whole label.
class StampedButton : public FocusRingButton {
    Q_OBJECT
public:
    StampedButton(const QString& text, StampedButtonStyle style, QWidget* parent = nullptr);

    const StampedButtonStyle& style() const { return m_style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StampedButtonStyle m_style;
};

} // namespace wobblefen
