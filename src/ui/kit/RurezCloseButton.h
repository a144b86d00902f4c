#pragma once

#include "ui/kit/FocusRingButton.h"

namespace wobblefen {

// The small round "Close" control of sheets and windows: it closes the dialog or window it is in,
// and does nothing when it is not inside one.
class RurezCloseButton : public FocusRingButton {
    Q_OBJECT
public:
    static constexpr int kSize = 22;

    explicit RurezCloseButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void dismiss();
};

} // namespace wobblefen
