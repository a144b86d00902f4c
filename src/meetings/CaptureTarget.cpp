#include "meetings/CaptureTarget.h"

namespace wobblefen::CaptureTargets {

using namespace Qt::StringLiterals;

QString displayName(CaptureTarget target) {
    return target == CaptureTarget::zoomMeeting ? u"Zoom call"_s : u"Browser video"_s;
}

QString pickerTitle(CaptureTarget target) {
    return target == CaptureTarget::zoomMeeting ? u"Zoom"_s : u"Browser"_s;
}

QString notFoundMessage(CaptureTarget target) {
    return target == CaptureTarget::zoomMeeting
               ? u"Zoom meeting window not found"_s
               : u"No browser window found \u2014 open the video in its own window"_s;
}

bool watchesTabTitle(CaptureTarget target) {
    return target == CaptureTarget::youtubeTab;
}

const QSet<QString>& bundleIDs(CaptureTarget target) {
    static const QSet<QString> zoom{
        u"us.zoom.xos"_s,
        u"zoom"_s,         // WM_CLASS of the Linux client
        u"us.zoom.Zoom"_s, // Flatpak
        u"zoom-client"_s,  // Snap's desktop file
    };
    static const QSet<QString> browsers{
        u"com.apple.Safari"_s,
        u"com.google.Chrome"_s,
        u"company.thebrowser.Browser"_s,
        u"com.microsoft.edgemac"_s,
        u"com.brave.Browser"_s,
        u"org.mozilla.firefox"_s,
        // Desktop-file ids and lower-cased WM_CLASS classes of the same browsers on Linux.
        u"google-chrome"_s,
        u"chromium"_s,
        u"chromium-browser"_s,
        u"org.chromium.Chromium"_s,
        u"microsoft-edge"_s,
        u"com.microsoft.Edge"_s,
        u"brave-browser"_s,
        u"firefox"_s,
        u"firefox-esr"_s,
        u"firefox_firefox"_s,
    };
    return target == CaptureTarget::zoomMeeting ? zoom : browsers;
}

bool matches(CaptureTarget target, const std::optional<QString>& bundleID,
             const std::optional<QString>& title) {
    Q_UNUSED(title);
    return bundleID && bundleIDs(target).contains(*bundleID);
}

bool tabTitleMatches(const std::optional<QString>& captured, const std::optional<QString>& current) {
    if (!captured || !current)
        return !captured && !current;
    return captured->trimmed().normalized(QString::NormalizationForm_C) ==
           current->trimmed().normalized(QString::NormalizationForm_C);
}

} // namespace wobblefen::CaptureTargets
