#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace wobblefen::server {

// Room on the SQLite database's disk held for work that frees room (deleting writes a little too),
// in a file of the server's own beside the database (`<database>-room`) that no other process can
// take: a ballast file. One per connection, used from its thread; every connection and instance on
// the file holds the same one.
//
// It is given back to the disk for work that frees room and found the disk full, and before a
// connection opens on a full disk (opening writes SQLite's log and its index). Given back, the file
// keeps a size without blocks, so that every connection and instance knows: it is taken again by the
// next store the disk has room for (statvfs does not show a quota, so nothing else may guess), which
// takes it back whole first; a store it cannot take it back for, or that is refused, leaves it as it
// was. A new file is taken at the first write when the disk has room for it and as much again.
class HeldRoom {
public:
    // What the work under way is, for whether it may have the room.
    enum class Work { reads, writes, freesRoom };

    // `databaseWasThere`: the database file was there before this connection.
    HeldRoom(const QString& databasePath, bool databaseWasThere);
    ~HeldRoom();
    HeldRoom(const HeldRoom&) = delete;
    HeldRoom& operator=(const HeldRoom&) = delete;

    // A new piece of work starts.
    void startWork();
    // Before the connection opens: gives the room back when the disk has less than the room free, so
    // that SQLite finds room for its log and its index however the disk came to be full.
    void giveBackIfDiskFull();
    // Gives the room back to the disk for the present work, which found the disk full, when that work
    // may have it (it frees room and stores nothing); false when it may not or nothing was held.
    bool giveTo(Work work);
    // The connection could not open for want of room: gives the room back. False when none was held.
    bool giveForOpening();
    // Takes the room when it was never held (a new file) and the disk has room for it and as much
    // again; nothing when it is held, or was given back (a store takes it again).
    void takeIfRoom();
    // For a store of `bytes`: how many bytes the room must grow by to hold its share for it.
    qint64 growthFor(qint64 bytes);
    // Holds the room whole for a store of `bytes`; false when the disk has not got it, and then the
    // room is left as the work found it. The work is a store from now on: it may not have the room.
    bool holdFor(qint64 bytes);
    // The store was refused: what the room grew by for it goes back to the disk.
    void storeRefused();

    // The room held now, in bytes on the disk.
    qint64 heldBytes();

private:
    // The file, opened (made when missing) once; -1 when it cannot be.
    int file();
    // Makes the file hold `bytes`; false when the disk refused.
    bool allocate(qint64 bytes);
    // Gives what the file holds back to the disk, marking it given back; false when it holds nothing.
    bool giveBack();
    // Logs a fault of the file, with the system's `error` and the `figures` of this time (once for
    // as long as it lasts, whatever its figures, for the whole process).
    void report(const QString& fault, int error = 0, const QString& figures = QString());

    QByteArray m_path;
    QByteArray m_folder;
    const bool m_databaseWasThere;
    int m_file = -1;
    // What this connection last left held, to tell when someone else cut the file; -1 unknown.
    qint64 m_held = -1;
    // The work under way stores, and the file's size before the room grew for that store (-1: it did
    // not grow).
    bool m_stores = false;
    qint64 m_sizeBeforeStore = -1;
    // Not held by this connection as far as it knows (given back, or never taken); and the disk
    // refused it to takeIfRoom, which then asks no more.
    bool m_given = true;
    bool m_refused = false;
};

} // namespace wobblefen::server
