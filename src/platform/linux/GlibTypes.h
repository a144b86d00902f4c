#pragma once

namespace wobblefen {

// GLib registers a type on its first use under a lock of that type's own, and initialises every
// class under one lock for the whole process: a class initialised on one thread that needs a type
// another thread is still registering (registering its interfaces takes the class lock) stops both
// threads for good. The keyring, on the GUI thread, and the calendar store, on threads of their own,
// first use the same GIO types for their D-Bus connections; so whichever comes first registers all
// of them here, before its library touches GLib, and the other waits for that (well under a
// millisecond) instead. Safe to call from any thread, any number of times.
void registerSharedGlibTypes();

} // namespace wobblefen
