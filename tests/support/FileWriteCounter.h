#pragma once

#include <QSet>
#include <QString>

namespace wobblefen::test {

// Counts the times a file is replaced whole in a folder, through inotify, from construction on. An
// atomic save moves its new copy over the name (or links it in under the name): both are counted.
// Plain in-place writes are not.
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
    int m_temporariesWatch = -1;
    QString m_fileName;
    int m_count = 0;
    // Moves out of the temporaries folder, whose arrivals are counted already.
    QSet<quint32> m_movedOut;
};

} // namespace wobblefen::test
