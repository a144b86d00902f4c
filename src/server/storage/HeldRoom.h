#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <mutex>

namespace wobblefen::server {

// Room on the SQLite database's disk held for work that frees room (deleting writes a little too),
// in a file of the server's own beside the database (`<database>-room`) that no other process can
// take: a ballast file. One keeper for all of a pool's connections (and the one that brings the
// schema up to date beside them), used under its lock from any of their threads; every instance on
// the database holds the same file.
//
// It is given back to the disk for work that frees room and found the disk full, and before a
// connection opens on a full disk (opening writes SQLite's log and its index). Given back, it is taken
// again by the next store the disk has room for (statvfs does not show a quota, so nothing else may
// guess), which takes it back whole first; a store it cannot take it back for, or that is refused,
// leaves it as it was. The file keeps a size without blocks once given back, so that other instances
// leave it to a store as well. A new file is taken at the first write when the disk has room for it
// and as much again.
class HeldRoom {
public:
    // What one piece of work did with the room, kept by the connection it runs on.
    struct Use {
        // The work stores: it may not have the room.
        bool stores = false;
        // The file's size before the room grew for that store; -1 when it did not grow.
        qint64 sizeBeforeStore = -1;
    };

    // `databaseWasThere`: the database file was there before the server opened it.
    HeldRoom(const QString& databasePath, bool databaseWasThere);
    ~HeldRoom();
    HeldRoom(const HeldRoom&) = delete;
    HeldRoom& operator=(const HeldRoom&) = delete;

    // Before a connection opens: gives the room back when the disk has less than the room free, so
    // that SQLite finds room for its log and its index however the disk came to be full.
    void giveBackIfDiskFull();
    // A connection could not open for want of room: gives the room back. False when none was held.
    bool giveForOpening();
    // Gives the room back to the disk for work that frees room and found the disk full, unless that
    // work stores (`use`); false when it stores or nothing was held.
    bool giveForFreeing(const Use& use);
    // Takes the room when it was never held (a new file) and the disk has room for it and as much
    // again; nothing when it is held, or was given back (a store takes it again).
    void takeIfRoom();
    // For a store of `bytes`: how many bytes the room must grow by to hold its share for it.
    qint64 growthFor(qint64 bytes);
    // Holds the room whole for a store of `bytes`; false when the disk has not got it, and then the
    // room is left as the work found it. The work (`use`) is a store from now on.
    bool holdFor(qint64 bytes, Use& use);
    // The store (`use`) was refused: what the room grew by for it goes back to the disk.
    void storeRefused(Use& use);

    // The room held now, in bytes on the disk.
    qint64 heldBytes();

private:
    // The members below are the lock's, and so are these.
    // The file, opened (made when missing) once; -1 when it cannot be.
    int file();
    qint64 blocksHeld();
    // Makes the file hold `bytes`; false when the disk refused.
    bool allocate(qint64 bytes);
    // Gives what the file holds back to the disk, marking it given back; false when it cannot.
    bool giveBack();
    // Logs a fault of the file, with the system's `error` and the `figures` of this time: once for as
    // long as it lasts, whatever its figures.
    void report(const QString& fault, int error = 0, const QString& figures = QString());

    std::mutex m_lock;
    const QByteArray m_path;
    const QByteArray m_folder;
    const bool m_databaseWasThere;
    int m_file = -1;
    // What this server last left held, to tell when someone else cut the file; -1 unknown.
    qint64 m_held = -1;
    // Not held by this server as far as it knows (given back, or never taken); and the disk refused
    // it to takeIfRoom, which then asks no more.
    bool m_given = true;
    bool m_refused = false;
    // The fault last logged, until the room is held again.
    QString m_fault;
};

} // namespace wobblefen::server
