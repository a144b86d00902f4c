#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The software-update feed: an RSS document whose items announce releases, each with a build
// version and a version for people (the attributes "version" and "shortVersionString" of the
// item's enclosure, or elements of those names in the item, in any namespace).
namespace wobblefen::UpdateFeed {

struct Release {
    QString version;        // compared
    QString displayVersion; // shown; the version when the feed gives none
    bool operator==(const Release&) const = default;
};

// The feed is read at most this far; a longer one is refused.
inline constexpr qint64 kMaxFeedBytes = 1024 * 1024;

// The newest release of the feed; nothing when it announces none. Throws DecodeError when the
// text is not a well-formed RSS document.
std::optional<Release> newest(const QByteArray& xml);

// Compares dotted versions number by number ("1.10" > "1.9", "2" == "2.0"); a part that is not a
// number compares as 0, so "dev" is older than every release.
int compareVersions(const QString& a, const QString& b);

} // namespace wobblefen::UpdateFeed
