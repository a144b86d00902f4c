#pragma once

#include "ui/kit/DynamicColor.h"

#include <QWidget>

namespace wobblefen {

// A small capsule naming a state: the text in capitals in the bold stamp face, in `color`, on a
// fill of `color` at 0.14. Screen readers hear "Status: " and the text as given.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kFillOpacity = 0.14;

    StatusPill(const QString& text, const DynamicColor& color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // What the pill shows.
    QString displayText() const { return m_text.toUpper(); }
    const DynamicColor& color() const { return m_color; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    DynamicColor m_color;
};

} // namespace wobblefen
