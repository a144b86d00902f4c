#pragma once

class QWidget;

namespace wobblefen::WheelFocusGuard {

// Inside a scrolling page, a control that a wheel turn changes (a slider, a combo box) takes the
// wheel only while it has the keyboard focus: a turn that passes over it on its way down the page
// scrolls the page and leaves the control alone. A click or Tab gives it the focus; the wheel
// alone never does.
void guard(QWidget* control);
// Guards every slider and combo box under `scope` (scroll bars excepted); guarding one twice is
// harmless.
void guardControls(QWidget* scope);

} // namespace wobblefen::WheelFocusGuard
