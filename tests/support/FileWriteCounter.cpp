#include "support/FileWriteCounter.h"

#include <QFile>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace wobblefen::test {

FileWriteCounter::FileWriteCounter(const QString& directory, const QString& fileName)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_fileName(fileName) {
    if (m_fd < 0 ||
        inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_MOVED_TO | IN_CREATE) < 0)
        throw std::runtime_error("inotify watch failed");
    // The app's saves come from its temporaries folder: one move out of it per save. Their arrivals
    // alone would not do, as the kernel merges a move's arrival with the same one queued just before.
    const QByteArray temporaries = QFile::encodeName(directory + QStringLiteral("/.wobblefen-unfinished"));
    if ((::mkdir(temporaries.constData(), 0700) != 0 && errno != EEXIST) ||
        (m_temporariesWatch = inotify_add_watch(m_fd, temporaries.constData(), IN_MOVED_FROM)) < 0)
        throw std::runtime_error("inotify watch failed");
}

FileWriteCounter::~FileWriteCounter() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileWriteCounter::count() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            if (event->wd == m_temporariesWatch) {
                if (name.startsWith(m_fileName + u'.')) {
                    m_movedOut.insert(event->cookie);
                    ++m_count;
                }
            } else if (name == m_fileName && !m_movedOut.contains(event->cookie)) {
                ++m_count;
            }
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    return m_count;
}

} // namespace wobblefen::test
