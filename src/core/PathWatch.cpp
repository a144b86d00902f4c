#include "core/PathWatch.h"

#include <QFile>

#include <cerrno>
#include <utility>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wobblefen {

namespace {

// What changes a folder's or a file's modification time, or replaces it. File contents written
// inside a watched folder are left out: a large copy would otherwise wake the app per write.
constexpr std::uint32_t kFolderMask =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
    IN_ONLYDIR;
constexpr std::uint32_t kFileMask = IN_ATTRIB | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

PathWatch::PathWatch(QObject* parent) : QObject(parent) {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_blind = m_fd < 0;
}

PathWatch::~PathWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void PathWatch::watch(const QStringList& paths) {
    if (m_blind)
        return;
    for (const QString& path : paths) {
        const QByteArray name = QFile::encodeName(path);
        struct stat info {};
        if (::stat(name.constData(), &info) != 0)
            continue; // nothing there: its folder's watch sees it appear
        const std::uint32_t mask = S_ISDIR(info.st_mode) ? kFolderMask : kFileMask;
        const int watch = ::inotify_add_watch(m_fd, name.constData(), mask);
        if (watch < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                m_changed = true; // gone or replaced between the two calls
                continue;
            }
            m_blind = true; // out of watches, or not allowed
            return;
        }
        if (!m_watches.contains(watch)) {
            m_watches.insert(watch);
            m_changed = true;
        }
    }
}

bool PathWatch::takeChange() {
    if (m_blind)
        return true;
    readNotices();
    return std::exchange(m_changed, false);
}

void PathWatch::readNotices() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // A removed watch frees its number for a later path. When the queue overflowed, such
            // notices may be among those lost: every path then counts as new when watched again.
            if (event->mask & IN_IGNORED)
                m_watches.remove(event->wd);
            else if (event->mask & IN_Q_OVERFLOW)
                m_watches.clear();
            m_changed = true;
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

} // namespace wobblefen
