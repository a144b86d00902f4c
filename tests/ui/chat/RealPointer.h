#pragma once

#include <QPoint>

namespace wobblefen::test {

// The X server's own pointer, moved and pressed through its test extension as a person's mouse would
// be: events reach the windows by the server's routing, not Qt's.
namespace RealPointer {

bool moveTo(QPoint global);
// Presses and releases `button` where the pointer is: 1 the left button, 4 and 5 a notch of the wheel
// up and down.
bool click(int button);

} // namespace RealPointer
} // namespace wobblefen::test
