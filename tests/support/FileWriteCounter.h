#pragma once

#include <QString>

namespace wobblefen::test {

// Counts the times a file is written whole in a folder (an atomic replace moves a new copy into
// place; a plain write closes it), through inotify, from construction on.
class FileWriteCounter {
public:
    FileWriteCounter(const QString& directory, const QString& fileName);
    ~FileWriteCounter();
    FileWriteCounter(const FileWriteCounter&) = delete;
    FileWriteCounter& operator=(const FileWriteCounter&) = delete;

    // Writes seen so far (reads the pending events).
    int count();

private:
    int m_fd = -1;
    QString m_fileName;
    int m_count = 0;
};

} // namespace wobblefen::test
