#pragma once

#include "core/Json.h"

#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace wobblefen {

// Where a meeting recording takes its picture and sound from.
enum class CaptureTarget { zoomMeeting, youtubeTab };

template <> struct EnumNames<CaptureTarget> {
    static constexpr std::array names{std::pair{CaptureTarget::zoomMeeting, "zoom"},
                                      std::pair{CaptureTarget::youtubeTab, "youtube"}};
};

inline constexpr std::array kAllCaptureTargets{CaptureTarget::zoomMeeting, CaptureTarget::youtubeTab};

// What differs between the kinds of recording: the applications that qualify and the texts.
namespace CaptureTargets {

QString displayName(CaptureTarget target);
QString pickerTitle(CaptureTarget target);
// The description of the capture's window-not-found error.
QString notFoundMessage(CaptureTarget target);
// Browser recordings watch the tab's title and say when it no longer matches.
bool watchesTabTitle(CaptureTarget target);
// Application identifiers whose windows qualify, compared exactly: the other platform's bundle
// identifiers with the same applications' Linux ids (desktop-file, Flatpak, WM_CLASS lower-cased).
const QSet<QString>& bundleIDs(CaptureTarget target);
// The title is not consulted; no identifier never matches.
bool matches(CaptureTarget target, const std::optional<QString>& bundleID,
             const std::optional<QString>& title);
// Titles compared trimmed and in Unicode normal form C; two absent titles match, an empty one is
// present.
bool tabTitleMatches(const std::optional<QString>& captured, const std::optional<QString>& current);

} // namespace CaptureTargets

} // namespace wobblefen
