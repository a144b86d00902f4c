// The chat panel's side of the shell. The panel itself comes with the chat screens; until then
// opening the chat brings the pet back, as the panel's opening does.
#include "app/VovDelegate.h"

namespace wobblefen {

void VovDelegate::showChatOverlay() {
    if (isPetMinimized())
        showPet();
}

void VovDelegate::toggleChatOverlay() {
    showChatOverlay();
}

void VovDelegate::dismissChatOverlay() {}

} // namespace wobblefen
