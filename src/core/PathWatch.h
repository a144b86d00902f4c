#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>

namespace wobblefen {

// Tells whether files or folders may have changed since the last look, from the kernel's change
// notices (inotify), so that a check that would otherwise stat a folder tree on a timer can be
// skipped while nothing happens. A folder is watched for entries created, deleted or moved in it
// and for its own attributes; a file for writes and attributes. Where notices cannot be had (no
// inotify, a path that cannot be watched) it always answers "may have changed".
// The notices wait in the kernel until the next look: the descriptor is not polled, as each
// descriptor an idle event loop polls makes every one of its wake-ups dearer.
class PathWatch final : public QObject {
    Q_OBJECT
public:
    explicit PathWatch(QObject* parent = nullptr);
    ~PathWatch() override;

    // Adds the existing paths among `paths` to the watch; paths watched already stay as they are.
    // A newly watched path counts as changed once: it may have changed before its watch began.
    void watch(const QStringList& paths);
    // Whether anything watched may have changed since the last call; clears the mark.
    bool takeChange();

private:
    void readNotices();

    int m_fd = -1;
    QSet<int> m_watches;
    bool m_changed = true;
    // A path that could not be watched: every answer is "may have changed" from then on.
    bool m_blind = false;
};

} // namespace wobblefen
