#include "ui/kit/AnnotationText.h"

#include "ui/kit/DormFonts.h"

namespace wobblefen {

AnnotationText::AnnotationText(const QString& text, const DynamicColor& color, qreal size, QWidget* parent)
    : KitLabel(text, color, DormFonts::hand(size), parent) {}

} // namespace wobblefen
