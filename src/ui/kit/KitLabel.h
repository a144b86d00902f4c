#pragma once

#include "ui/kit/DynamicColor.h"

#include <QLabel>

namespace wobblefen {

// Plain text (never markup) in a token colour that follows the appearance of the window it is in.
class KitLabel : public QLabel {
    Q_OBJECT
public:
    KitLabel(const QString& text, const DynamicColor& color, const QFont& font, QWidget* parent = nullptr);

    const DynamicColor& color() const { return m_color; }
    void setColor(const DynamicColor& color);

protected:
    bool event(QEvent* event) override;

private:
    void restyle();

    DynamicColor m_color;
};

} // namespace wobblefen
