#pragma once

#include "core/Clock.h"
#include "core/Environment.h"
#include "core/Scheduler.h"

#include <QString>

#include <memory>
#include <optional>

namespace wobblefen {

class CalendarDataProviding;
class FrontmostVovProviding;
class KeychainHelper;
class PermissionProviding;
class ScreenCapturing;
class WindowStreaming;

// What the coordinator is given besides its data folder; tests pass fakes.
struct VovCoordinatorDependencies {
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    // The keyring behind the settings' tokens; the platform layer provides it.
    std::shared_ptr<KeychainHelper> keychain;
    // The calendar and reminders store; without one, the desktop's (Evolution Data Server).
    std::shared_ptr<CalendarDataProviding> calendar;
    // The one-shot screenshot source handed to the chat engine; none: the desktop's screen capture
    // on X11, none elsewhere.
    std::shared_ptr<ScreenCapturing> capturer;
    // The frontmost application and idle time the activity tracker samples; none: the desktop's.
    std::shared_ptr<FrontmostVovProviding> frontmost;
    // Screen-recording and accessibility permissions; none: the desktop's.
    std::shared_ptr<PermissionProviding> permissions;
    // The environment the model lanes and the deployment configuration are read from, at every
    // use; none: the process environment of that moment.
    std::optional<Environment> environment;
    // The windows meetings are recorded from; none: X11's on xcb, no windows elsewhere.
    std::shared_ptr<WindowStreaming> windowStreaming;
    // The root of the Google Classroom API; none: Google's.
    std::optional<QString> classroomAPIBaseURL;
};

} // namespace wobblefen
