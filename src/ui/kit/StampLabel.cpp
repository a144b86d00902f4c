#include "ui/kit/StampLabel.h"

#include "ui/kit/DormFonts.h"

namespace wobblefen {

namespace {

QFont stampFont(qreal size) {
    QFont font = DormFonts::stamp(size, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, size * 0.08);
    return font;
}

} // namespace

StampLabel::StampLabel(const QString& text, const DynamicColor& color, qreal size, QWidget* parent)
    : KitLabel(text, color, stampFont(size), parent) {}

} // namespace wobblefen
