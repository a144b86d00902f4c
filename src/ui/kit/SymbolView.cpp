#include "ui/kit/SymbolView.h"

#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QPainter>

namespace wobblefen {

SymbolView::SymbolView(const QString& symbolName, const DynamicColor& color, int size, QWidget* parent)
    : QWidget(parent), m_symbolName(symbolName), m_color(color), m_size(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::paintEvent(QPaintEvent*) {
    const QPixmap symbol = SymbolIcons::tinted(m_symbolName, {m_size, m_size},
                                               ThemeEnvironment::resolve(m_color, this), devicePixelRatioF());
    if (symbol.isNull())
        return;
    const QSizeF drawn = symbol.deviceIndependentSize();
    QPainter painter(this);
    painter.drawPixmap(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), symbol);
}

} // namespace wobblefen
