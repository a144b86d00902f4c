#include "core/Async.h"

#include <mutex>
#include <thread>

namespace wobblefen::AsyncDetail {

namespace {

// The application that unjoined threads post back to, while it lives; cleared, under the lock,
// as it starts to be destroyed, so that no thread posts to it from then on.
std::mutex applicationLock;
QCoreApplication* liveApplication = nullptr;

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
    std::thread([work = std::move(work), resume = std::move(resume)] {
        work();
        const std::lock_guard lock(applicationLock);
        if (liveApplication)
            QMetaObject::invokeMethod(liveApplication, resume, Qt::QueuedConnection);
    }).detach();
}

} // namespace wobblefen::AsyncDetail
