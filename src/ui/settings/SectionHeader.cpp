#include "ui/settings/SectionHeader.h"

#include "ui/kit/DormFonts.h"
#include "ui/kit/KitLabel.h"
#include "ui/kit/RevizUvera.h"
#include "ui/kit/SymbolIcons.h"
#include "ui/kit/ThemeEnvironment.h"

#include <QHBoxLayout>
#include <QPainter>

namespace wobblefen {

SectionHeader::SectionHeader(const QString& title, const QString& systemImage, QWidget* parent)
    : QWidget(parent), m_title(title), m_systemImage(systemImage) {
    QFont font = DormFonts::stamp(11, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    m_label = new KitLabel(title.toUpper(), RevizUvera::onBackground(), font, this);
    auto* row = new QHBoxLayout(this);
    // The symbol is painted in the left margin, centred on the title's line.
    row->setContentsMargins(kSymbolSize + kSpacing, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_label);
    row->addStretch();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QRect SectionHeader::symbolRect() const {
    const QRect title = m_label->geometry();
    return {0, title.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize};
}

void SectionHeader::paintEvent(QPaintEvent*) {
    // The accent is looked up at every paint, so a new accent re-tints the symbol only.
    const QColor accent = ThemeEnvironment::resolve(ThemeEnvironment::ravezUvador(this), this);
    const QPixmap symbol =
        SymbolIcons::tinted(m_systemImage, {kSymbolSize, kSymbolSize}, accent, devicePixelRatioF());
    if (symbol.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(symbolRect().topLeft(), symbol);
}

} // namespace wobblefen
