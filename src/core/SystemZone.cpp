#include "core/SystemZone.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <sys/stat.h>

namespace wobblefen {

namespace {

// What the desktop's zone is read from: the link (changed when the zone is set) and the zone file
// it leads to (changed when the zone database is updated), and the name file some systems keep.
struct ZoneFiles {
    struct Seen {
        ino_t inode = 0;
        timespec modified{};
        bool operator==(const Seen& other) const {
            return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
                   modified.tv_nsec == other.modified.tv_nsec;
        }
    };
    std::array<Seen, 3> seen;
    bool operator==(const ZoneFiles&) const = default;

    static ZoneFiles now() {
        ZoneFiles files;
        struct stat info {};
        if (::lstat("/etc/localtime", &info) == 0)
            files.seen[0] = {info.st_ino, info.st_mtim};
        if (::stat("/etc/localtime", &info) == 0)
            files.seen[1] = {info.st_ino, info.st_mtim};
        if (::stat("/etc/timezone", &info) == 0)
            files.seen[2] = {info.st_ino, info.st_mtim};
        return files;
    }
};

} // namespace

QTimeZone systemZone() {
    static QMutex mutex;
    static QTimeZone zone;
    static std::optional<QByteArray> zoneVariable;
    static ZoneFiles zoneFiles;
    static QElapsedTimer age;
    const QMutexLocker lock(&mutex);
    // A zone set for the process itself takes effect at once. Read in place: this runs several
    // times a poll, and a copy of the variable would be made for every call.
    const char* set = std::getenv("TZ");
    const bool sameVariable = set ? zoneVariable && *zoneVariable == set : !zoneVariable;
    if (age.isValid() && !age.hasExpired(60'000) && sameVariable)
        return zone;
    // Once a minute the zone files are looked at; the zone is read again only when one changed.
    const ZoneFiles files = ZoneFiles::now();
    if (!age.isValid() || !sameVariable || files != zoneFiles) {
        zone = QTimeZone::systemTimeZone();
        zoneVariable = set ? std::optional<QByteArray>(set) : std::nullopt;
        zoneFiles = files;
    }
    age.start();
    return zone;
}

} // namespace wobblefen
