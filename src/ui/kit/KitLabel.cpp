#include "ui/kit/KitLabel.h"

#include "ui/kit/ThemeEnvironment.h"

namespace wobblefen {

KitLabel::KitLabel(const QString& text, const DynamicColor& color, const QFont& font, QWidget* parent)
    : QLabel(parent), m_color(color) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    restyle();
}

void KitLabel::setColor(const DynamicColor& color) {
    m_color = color;
    restyle();
}

bool KitLabel::event(QEvent* event) {
    if (ThemeEnvironment::isRestyleEvent(event))
        restyle();
    return QLabel::event(event);
}

void KitLabel::restyle() {
    const QColor colour = ThemeEnvironment::resolve(m_color, this);
    QPalette pal = palette();
    if (pal.color(QPalette::WindowText) == colour && pal.isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::WindowText, colour);
    setPalette(pal);
}

} // namespace wobblefen
