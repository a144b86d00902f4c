#pragma once

#include "account/AuthState.h"
#include "account/SignInOpening.h"
#include "core/Clock.h"
#include "platform/CalendarEntity.h"
#include "platform/PermissionState.h"
#include "records/VovSettings.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace wobblefen {

class MemeLibrary;

// What a request for calendar or reminders access obtained.
struct CalendarAccessAnswer {
    bool granted = false;
    // Why the calendar store could not be reached, in its own words; absent when it answered.
    std::optional<QString> unreachable;
};

// What the setup assistant reads of the application's published state and asks of it. The
// application's coordinator provides it; the assistant holds no other reference into the app.
// GUI-thread object. Every operation may be called again while an earlier call still runs.
class SetupCoordinator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SetupCoordinator() override = default;

    // ---- published state, as of the last refresh; changed() follows every republication ----
    virtual VovSettings settingsSnapshot() const = 0;
    virtual AuthState authStatus() const = 0;
    virtual bool screenCaptureGranted() const = 0;
    virtual PermissionState calendarPermission() const = 0;
    virtual PermissionState remindersPermission() const = 0;
    // Whether the desktop has a privacy pane for screen recording to open; none on X11, where
    // capture needs no permission.
    virtual bool canOpenScreenCaptureSettings() const = 0;
    // The meme library the mascot preview reads for the meme kind; may be null.
    virtual MemeLibrary* memeLibrary() const = 0;
    virtual const Clock& clock() const = 0;

    // ---- operations; none throws ----
    // Republishes the state above with the current time.
    virtual QCoro::Task<void> refresh() = 0;
    // Changes the settings record in place, saves it (a failed save is only logged) and refreshes.
    virtual QCoro::Task<void> updateSettings(std::function<void(VovSettings&)> change) = 0;
    // Sets hasCompletedOnboarding, saves and refreshes.
    virtual QCoro::Task<void> markOnboardingComplete() = 0;
    // Asks for screen recording, records that it was asked, saves and refreshes.
    virtual QCoro::Task<void> requestScreenCapturePermission() = 0;
    virtual void openScreenCaptureSettings() = 0;
    // Asks the calendar store for access to one kind of data.
    virtual QCoro::Task<CalendarAccessAnswer> requestCalendarAccess(CalendarEntity entity) = 0;
    // Opens the web sign-in page, for one sign-in, in the default browser; does not wait. When
    // nothing can be opened (no backend in this build), or no browser could open it, the line to
    // show instead, and in the second case the page's address to open by hand.
    virtual SignInOpening openSignIn() = 0;
    // Ends the account session here (and on the backend when it answers) and republishes.
    virtual QCoro::Task<void> signOutAccount() = 0;

Q_SIGNALS:
    // The published state was republished.
    void changed();
};

} // namespace wobblefen
