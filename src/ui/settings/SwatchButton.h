#pragma once

#include "ui/kit/DynamicColor.h"
#include "ui/kit/FocusRingButton.h"

#include <QList>
#include <QString>

namespace wobblefen {

// One swatch of a colour picker: a row of dots above a name, framed; the frame is drawn in the
// accent in effect when the swatch is the selected one.
class SwatchButton : public FocusRingButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 8;
    static constexpr int kDotSpacing = 4;
    static constexpr int kNameSpacing = 6;

    SwatchButton(QList<DynamicColor> dots, int dotDiameter, const QString& name, QWidget* parent = nullptr);

    const QList<DynamicColor>& dots() const { return m_dots; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The border as drawn: its colour and width.
    QColor borderColour() const;
    qreal borderWidth() const { return isSelected() ? 2 : 1; }
    // The centre of dot `index`.
    QPointF dotCentre(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The picker decides the selection.
    void nextCheckState() override {}

private:
    QSizeF dotsSize() const;

    QList<DynamicColor> m_dots;
    int m_diameter;
    QString m_name;
};

} // namespace wobblefen
