#pragma once

#include "ui/kit/KitLabel.h"

namespace wobblefen {

// A handwritten note: the text, verbatim, in the handwriting face.
class AnnotationText : public KitLabel {
    Q_OBJECT
public:
    AnnotationText(const QString& text, const DynamicColor& color, qreal size, QWidget* parent = nullptr);
};

} // namespace wobblefen
