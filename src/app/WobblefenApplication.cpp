#include "app/WobblefenApplication.h"

#include <QEvent>

namespace wobblefen {

WobblefenApplication::WobblefenApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool WobblefenApplication::event(QEvent* event) {
    if (event->type() == QEvent::Quit) {
        // Nothing waits to be saved: every store writes its file after each change. The windows go
        // with the shell, after the loop.
        exit(0);
        return true;
    }
    return QApplication::event(event);
}

} // namespace wobblefen
