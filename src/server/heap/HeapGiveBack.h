#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <memory>

class QTimer;

namespace wobblefen::server {

// Gives back to the system what the allocator keeps of large buffers once they are let go of:
// request bodies, answers, and what the database work made of them. The allocator keeps the pages
// of freed buffers for later ones, so the process would stay resident at the most it ever held;
// while large traffic goes on that is what it should do (later buffers reuse those pages instead of
// faulting fresh ones in), so the give-back waits until large traffic pauses, and comes at most
// once every few seconds. On the server's thread.
class HeapGiveBack {
public:
    HeapGiveBack();
    ~HeapGiveBack();
    HeapGiveBack(const HeapGiveBack&) = delete;
    HeapGiveBack& operator=(const HeapGiveBack&) = delete;

    // Large traffic is under way (a large body arriving).
    void busy();
    // A buffer of `bytes` was freed, or handed on to be freed shortly (an answer given to its
    // socket); a large one also counts as traffic under way.
    void freed(qint64 bytes);

    // A body, answer or buffer this large is large traffic.
    static constexpr qint64 kLargeBytes = 256 * 1024;

    // The allocator's setting for the server process, before it starts any thread: the server's
    // thread in a heap of its own and each of its `databaseThreads` in one of its own, so that none
    // waits on another for a heap's lock, and a thread in each of those heaps that gives back what it
    // keeps (the allocator alone would give back only the first heap whole). Throws
    // ThreadStartError when those threads cannot start.
    static void setUpAllocator(int databaseThreads);
    // On a thread the server starts beside its own (a database connection's), before its work and
    // before the next such thread starts: keeps it, and the next, out of the server's thread's heap.
    static void threadStarted();

private:
    void giveBackInPause();

    std::unique_ptr<QTimer> m_pause;
    qint64 m_freedBytes = 0;
    QElapsedTimer m_sinceBusy;
    QElapsedTimer m_sinceGiveBack;
};

} // namespace wobblefen::server
