#pragma once

#include "app/VovDelegate.h"

namespace wobblefen {

// The shell's dependencies on this desktop: on X11 the keyring, screenshots, event sounds and the
// window manager's services; on any other platform (offscreen) their null forms. The coordinator
// keeps its data in the default data folder.
VovDelegateDependencies systemDependencies(QAction* quitAction);

// The first-run setup assistant over the running coordinator.
SetupViewFactory setupViewFactory();

} // namespace wobblefen
