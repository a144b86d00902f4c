#pragma once

#include "ui/kit/KitLabel.h"

namespace wobblefen {

// Text in the bold stamp face, letter-spaced by 8 % of its size. The text is shown as given (not
// upper-cased).
class StampLabel : public KitLabel {
    Q_OBJECT
public:
    StampLabel(const QString& text, const DynamicColor& color, qreal size, QWidget* parent = nullptr);
};

} // namespace wobblefen
