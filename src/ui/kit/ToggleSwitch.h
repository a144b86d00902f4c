#pragma once

#include "ui/kit/FocusRingButton.h"

namespace wobblefen {

// A switch with its label: a rounded track, filled with the accent in effect when on, and a
// round knob. It shows the state its owner gives it: a click only reports the wish through
// clicked(), and the owner answers with setOn().
class ToggleSwitch : public FocusRingButton {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 32;
    static constexpr int kTrackHeight = 18;
    static constexpr int kLabelSpacing = 8;

    explicit ToggleSwitch(const QString& label, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    QRect trackRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
};

} // namespace wobblefen
