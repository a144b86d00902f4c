#include "server/base/WorkThreads.h"

#include "core/Log.h"
#include "server/base/ServerThread.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace wobblefen::server {

namespace {

// A thread without work this long ends; the next work starts another.
constexpr auto kIdleEnd = std::chrono::seconds(30);
// Work is short and bursts are brief: a few threads keep up with many requests.
constexpr int kMostThreads = 4;

std::atomic<int> g_runningWork = 0;

} // namespace

struct WorkThreads::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::unique_ptr<Job>> jobs;
    int maxThreads = 1;
    const char* threadName = "work";
    std::size_t stackBytes = ServerThread::kWorkStack;
    bool waitForBusyThreads = true;
    // Started and not yet ended, and of those the ones waiting for work.
    int threads = 0;
    int idle = 0;
    bool stopping = false;
    // A failure to start a thread was logged and no thread has started since.
    bool failureLogged = false;

    static void serve(const std::shared_ptr<Shared>& shared) {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            ++shared->idle;
            const bool woken = shared->wake.wait_for(
                lock, kIdleEnd, [&] { return shared->stopping || !shared->jobs.empty(); });
            --shared->idle;
            if (!woken || shared->jobs.empty()) {
                --shared->threads;
                return;
            }
            std::unique_ptr<Job> job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            lock.unlock();
            ++g_runningWork;
            job->run();
            job.reset();
            --g_runningWork;
            lock.lock();
        }
    }
};

WorkThreads::WorkThreads(int maxThreads) : m_shared(std::make_shared<Shared>()) {
    m_shared->maxThreads = qMax(1, maxThreads);
}

WorkThreads::WorkThreads(int maxThreads, const char* threadName, std::size_t stackBytes,
                         bool waitForBusyThreads)
    : WorkThreads(maxThreads) {
    m_shared->threadName = threadName;
    m_shared->stackBytes = stackBytes;
    m_shared->waitForBusyThreads = waitForBusyThreads;
}

WorkThreads::~WorkThreads() {
    std::deque<std::unique_ptr<Job>> waiting;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        waiting.swap(m_shared->jobs);
    }
    m_shared->wake.notify_all();
    for (const auto& job : waiting)
        job->refuse(std::make_exception_ptr(ServerStopping()));
}

int WorkThreads::defaultMaxThreads() {
    return qBound(1, QThread::idealThreadCount(), kMostThreads);
}

int WorkThreads::runningWork() {
    return g_runningWork;
}

void WorkThreads::enqueue(std::unique_ptr<Job> job) {
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->stopping) {
        lock.unlock();
        job->refuse(std::make_exception_ptr(ServerStopping()));
        return;
    }
    const Job* const own = job.get();
    m_shared->jobs.push_back(std::move(job));
    if (m_shared->idle >= qsizetype(m_shared->jobs.size()) || m_shared->threads >= m_shared->maxThreads) {
        lock.unlock();
        m_shared->wake.notify_one();
        return;
    }
    ++m_shared->threads;
    lock.unlock();
    try {
        ServerThread(m_shared->threadName, m_shared->stackBytes, [shared = m_shared] {
            Shared::serve(shared);
        }).detach();
        lock.lock();
        m_shared->failureLogged = false;
        return;
    } catch (const ThreadStartError& e) {
        lock.lock();
        --m_shared->threads;
        if (!std::exchange(m_shared->failureLogged, true))
            rurezLog(QStringLiteral("work thread not started"), e.description());
        // A thread that is alive takes the work in its turn.
        if (m_shared->threads > 0 && m_shared->waitForBusyThreads)
            return;
        if (m_shared->threads > 0) {
            // Only this work is refused (unless a thread took it meanwhile); what waited before it
            // waits on.
            const auto it =
                std::find_if(m_shared->jobs.begin(), m_shared->jobs.end(),
                             [own](const std::unique_ptr<Job>& waiting) { return waiting.get() == own; });
            if (it == m_shared->jobs.end())
                return;
            const std::unique_ptr<Job> refused = std::move(*it);
            m_shared->jobs.erase(it);
            lock.unlock();
            refused->refuse(std::make_exception_ptr(NoThreadForWork()));
            throw NoThreadForWork();
        }
    }
    // None will: the work waiting, this included, is refused.
    std::deque<std::unique_ptr<Job>> stranded;
    stranded.swap(m_shared->jobs);
    lock.unlock();
    bool ownStranded = false;
    for (const auto& waiting : stranded) {
        ownStranded = ownStranded || waiting.get() == own;
        waiting->refuse(std::make_exception_ptr(NoThreadForWork()));
    }
    if (ownStranded)
        throw NoThreadForWork();
}

} // namespace wobblefen::server
