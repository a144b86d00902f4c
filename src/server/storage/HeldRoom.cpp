#include "server/storage/HeldRoom.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wobblefen::server {

namespace {

// The room held beside what the largest store since it was last given back adds: deleting writes
// a few pages to the log, and more while SQLite is set to overwrite what it frees; and the log can
// only start over once the pages of the store before, still in the log, are in the database file,
// which grows by them.
constexpr qint64 kHeldRoomBytes = 4 * 1024 * 1024;

} // namespace

HeldRoom::HeldRoom(const QString& databasePath, bool databaseWasThere)
    : m_path(QFile::encodeName(databasePath + QStringLiteral("-room"))),
      m_folder(QFile::encodeName(QFileInfo(databasePath).absolutePath())),
      m_databaseWasThere(databaseWasThere) {}

HeldRoom::~HeldRoom() {
    if (m_file >= 0)
        ::close(m_file);
}

void HeldRoom::report(const QString& fault, int error, const QString& figures) {
    const QString cause =
        error != 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString();
    // The same fault with other figures (the next store's size under a quota) is the same fault.
    if (std::exchange(m_fault, fault + cause) == fault + cause)
        return;
    rurezLog(QStringLiteral("room held for deletes: ") + QString::fromLocal8Bit(m_path),
             fault + (figures.isEmpty() ? QString() : u' ' + figures) + cause);
}

int HeldRoom::file() {
    bool removed = false;
    if (m_file >= 0) {
        struct stat info {};
        if (::fstat(m_file, &info) == 0 && info.st_nlink > 0)
            return m_file;
        // Removed by someone: what it still held goes back to the disk, and another is made.
        [[maybe_unused]] const int cut = ::ftruncate(m_file, 0);
        ::close(std::exchange(m_file, -1));
        m_held = -1;
        removed = true;
        report(QStringLiteral("it was removed; making another"));
    }
    // Never through a link to someone's file, nor blocking on a pipe left under its name: the room
    // is cut and grown in place.
    constexpr int kOpen = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    m_file = ::open(m_path.constData(), kOpen);
    if (m_file < 0 && errno == ENOENT) {
        m_file = ::open(m_path.constData(), kOpen | O_CREAT | O_EXCL, 0600);
        // Missing beside a database that was there: someone removed it while no server ran.
        if (m_file >= 0 && m_databaseWasThere && !removed)
            report(QStringLiteral("it was missing; making another"));
    }
    if (m_file < 0) {
        report(QStringLiteral("it cannot be opened"), errno);
        return -1;
    }
    struct stat info {};
    // Only a plain file of the server's own, under no other name: anything else may be a person's.
    if (::fstat(m_file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        ::close(std::exchange(m_file, -1));
        report(QStringLiteral("it is not a plain file of the server's own; left as it is"));
    }
    return m_file;
}

qint64 HeldRoom::blocksHeld() {
    const int room = file();
    struct stat info {};
    if (room < 0 || ::fstat(room, &info) != 0)
        return 0;
    return qint64(info.st_blocks) * 512;
}

qint64 HeldRoom::heldBytes() {
    const std::lock_guard lock(m_lock);
    return blocksHeld();
}

bool HeldRoom::allocate(qint64 bytes) {
    const int room = file();
    if (room < 0)
        return false;
    struct stat info {};
    if (::fstat(room, &info) != 0)
        return false;
    const int refused = ::posix_fallocate(room, 0, bytes);
    if (refused != 0) {
        // What part of it was found goes back: the work that asked does not go on.
        [[maybe_unused]] const int undone = ::ftruncate(room, info.st_size);
        report(QStringLiteral("the disk refused"), refused, QStringLiteral("%1 bytes").arg(bytes));
        return false;
    }
    m_held = bytes;
    m_given = false;
    m_refused = false;
    m_fault.clear();
    return true;
}

void HeldRoom::giveBackIfDiskFull() {
    struct statvfs disk {};
    if (::statvfs(m_folder.constData(), &disk) != 0)
        return;
    if (qint64(disk.f_bavail) * qint64(disk.f_frsize) < kHeldRoomBytes)
        giveForOpening();
}

bool HeldRoom::giveBack() {
    if (::ftruncate(m_file, 0) != 0)
        return false;
    // A size without blocks: given back, for a store to take again (see takeIfRoom), also in other
    // instances on the database.
    [[maybe_unused]] const int marked = ::ftruncate(m_file, 1);
    m_given = true;
    m_held = 0;
    return true;
}

bool HeldRoom::giveForOpening() {
    const std::lock_guard lock(m_lock);
    const qint64 held = blocksHeld();
    if (held == 0 || !giveBack())
        return false;
    rurezLog(QStringLiteral("room held for deletes given back to open the database on a full disk"),
             QStringLiteral("%1 bytes").arg(held));
    return true;
}

bool HeldRoom::giveForFreeing(const Use& use) {
    if (use.stores)
        return false;
    const std::lock_guard lock(m_lock);
    // The file as this server holds it, also when someone removed it since (its room is still held
    // until it is cut).
    struct stat info {};
    if ((m_file < 0 && file() < 0) || ::fstat(m_file, &info) != 0)
        return false;
    const qint64 held = qint64(info.st_blocks) * 512;
    // A size without blocks: another instance on the database gave it back, which is no fault.
    const bool givenBackBeside = held == 0 && info.st_size == 1;
    if (!m_given && m_held > 0 && held < m_held && !givenBackBeside)
        report(QStringLiteral("found"), 0, QStringLiteral("%1 of the %2 bytes held").arg(held).arg(m_held));
    if (givenBackBeside) {
        m_given = true;
        m_held = 0;
    }
    return held > 0 && giveBack();
}

void HeldRoom::takeIfRoom() {
    const std::lock_guard lock(m_lock);
    if (!m_given || m_refused)
        return;
    const int room = file();
    struct stat info {};
    if (room < 0 || ::fstat(room, &info) != 0)
        return;
    const qint64 held = qint64(info.st_blocks) * 512;
    if (held >= kHeldRoomBytes) {
        m_given = false;
        m_held = held;
        return;
    }
    // Given back: for a store to take again.
    if (info.st_size > 0)
        return;
    struct statvfs disk {};
    if (::statvfs(m_folder.constData(), &disk) != 0 ||
        qint64(disk.f_bavail) * qint64(disk.f_frsize) < 2 * kHeldRoomBytes)
        return;
    m_refused = !allocate(kHeldRoomBytes);
}

qint64 HeldRoom::growthFor(qint64 bytes) {
    const std::lock_guard lock(m_lock);
    return qMax<qint64>(0, kHeldRoomBytes + bytes - blocksHeld());
}

bool HeldRoom::holdFor(qint64 bytes, Use& use) {
    use.stores = true;
    const std::lock_guard lock(m_lock);
    const int room = file();
    // Where no such file can be made, the store goes on without it (that was reported).
    if (room < 0)
        return true;
    struct stat info {};
    if (::fstat(room, &info) != 0)
        return true;
    const qint64 needed = kHeldRoomBytes + bytes;
    if (qint64(info.st_blocks) * 512 >= needed) {
        m_given = false;
        m_held = qint64(info.st_blocks) * 512;
        return true;
    }
    if (use.sizeBeforeStore < 0)
        use.sizeBeforeStore = info.st_size;
    return allocate(needed);
}

void HeldRoom::storeRefused(Use& use) {
    const qint64 sizeBefore = std::exchange(use.sizeBeforeStore, -1);
    const std::lock_guard lock(m_lock);
    if (sizeBefore < 0 || m_file < 0)
        return;
    struct stat info {};
    if (::fstat(m_file, &info) == 0 && info.st_size > sizeBefore && ::ftruncate(m_file, sizeBefore) == 0)
        m_held = -1;
}

} // namespace wobblefen::server
