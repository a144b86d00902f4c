#pragma once

// Initial values of the calendar and school integrations' sync states.

namespace wobblefen {

// CalendarSyncState, CanvasSyncState and ClassroomSyncState all start with this lastStatus and
// everything else absent, zero or empty.
struct IntegrationSyncStateConstants {
    static constexpr char kInitialLastStatus[] = "never synced";
};

} // namespace wobblefen
