#include "support/FileWriteCounter.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace wobblefen::test {

FileWriteCounter::FileWriteCounter(const QString& directory, const QString& fileName)
    : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_fileName(fileName) {
    if (m_fd < 0 ||
        inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_MOVED_TO | IN_CREATE) < 0)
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
            if (event->len > 0 && QFile::decodeName(event->name) == m_fileName)
                ++m_count;
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    return m_count;
}

} // namespace wobblefen::test
