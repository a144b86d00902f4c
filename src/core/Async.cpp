#include "core/Async.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace wobblefen::AsyncDetail {

namespace {

// The application that unjoined threads post back to, while it lives; cleared, under the lock,
// as it starts to be destroyed, so that no thread posts to it from then on.
std::mutex applicationLock;
QCoreApplication* liveApplication = nullptr;

// Unjoined threads that have not yet finished with everything they use.
std::atomic<int> unjoinedUnderWay{0};

void applicationEnding() {
    const std::lock_guard lock(applicationLock);
    liveApplication = nullptr;
}

} // namespace

void startUnjoined(std::function<void()> work, std::function<void()> resume) {
    {
        const std::lock_guard lock(applicationLock);
        QCoreApplication* application = QCoreApplication::instance();
        if (liveApplication != application) {
            liveApplication = application;
            qAddPostRoutine(&applicationEnding);
        }
    }
    unjoinedUnderWay.fetch_add(1);
    try {
        std::thread([work = std::move(work), resume = std::move(resume)]() mutable {
            work();
            {
                const std::lock_guard lock(applicationLock);
                if (liveApplication)
                    QMetaObject::invokeMethod(liveApplication, resume, Qt::QueuedConnection);
            }
            work = nullptr;
            resume = nullptr;
            unjoinedUnderWay.fetch_sub(1);
        }).detach();
    } catch (...) {
        unjoinedUnderWay.fetch_sub(1);
        throw;
    }
}

} // namespace wobblefen::AsyncDetail

namespace wobblefen {

int leaveProcess(int status) {
    if (AsyncDetail::unjoinedUnderWay.load() == 0)
        return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace wobblefen
