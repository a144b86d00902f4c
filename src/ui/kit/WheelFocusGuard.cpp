#include "ui/kit/WheelFocusGuard.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace wobblefen::WheelFocusGuard {

namespace {

constexpr const char* kGuardedProperty = "wobblefenWheelGuarded";

class WheelFilter final : public QObject {
public:
    explicit WheelFilter(QWidget* control) : QObject(control) { control->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus())
            return false;
        // Kept from the control but left unhandled, so Qt hands it on to the parents and the
        // page's scroll area scrolls.
        event->ignore();
        return true;
    }
};

} // namespace

void guard(QWidget* control) {
    if (control->property(kGuardedProperty).toBool())
        return;
    control->setProperty(kGuardedProperty, true);
    if (control->focusPolicy() == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    new WheelFilter(control);
}

void guardControls(QWidget* scope) {
    for (QAbstractSlider* slider : scope->findChildren<QAbstractSlider*>()) {
        if (!qobject_cast<QScrollBar*>(slider))
            guard(slider);
    }
    for (QComboBox* combo : scope->findChildren<QComboBox*>())
        guard(combo);
}

} // namespace wobblefen::WheelFocusGuard
