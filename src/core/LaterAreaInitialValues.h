#pragma once

// Initial values that belong to types of areas not built yet (the pet's windows, integrations).
// They wait here, in one place, and each area takes its own into its types when it is built.

#include <QSize>

namespace wobblefen {

// Initial values of the desktop pet's windows, for the pet delegate.
struct VovDelegateConstants {
    static constexpr QSize kBaseWinSize{180, 190};
    static constexpr double kChatCollapsedContentHeight = 34;
    static constexpr QSize kChatDefaultSize{480, 608};
    static constexpr QSize kChatMinSize{440, 420};
};

// Initial values of the calendar and school integrations' sync states.

// CalendarSyncState, CanvasSyncState and ClassroomSyncState all start with this lastStatus and
// everything else absent, zero or empty.
struct IntegrationSyncStateConstants {
    static constexpr char kInitialLastStatus[] = "never synced";
};

} // namespace wobblefen
