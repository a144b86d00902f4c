#pragma once

#include <QApplication>

namespace wobblefen {

// The application object of the program. A quit request (the Quit action, SIGTERM, SIGINT, SIGHUP,
// the pet's quit button) ends the event loop at once: Qt's own quit first asks every window to close
// and gives up when one refuses, and the chat panel answers a close with its closing animation.
class WobblefenApplication final : public QApplication {
public:
    WobblefenApplication(int& argc, char** argv);

protected:
    bool event(QEvent* event) override;
};

} // namespace wobblefen
