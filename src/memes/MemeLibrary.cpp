#include "memes/MemeLibrary.h"

#include "core/Async.h"
#include "core/Error.h"
#include "core/Log.h"
#include "core/PathWatch.h"
#include "memes/MemeLibraryInternal.h"
#include "memes/MemeLibraryLoad.h"
#include "memes/MemeManifest.h"
#include "memes/MemeNames.h"
#include "memes/MemeScanner.h"
#include "records/AppResources.h"
#include "records/JSONFileStore.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wobblefen {

using namespace MemeLibraryConstants;
using namespace MemeLibraryHelpers;

namespace {

// Resumes a waiting operation from the event loop, never inside the one that is finishing. The
// application is the context so that the waiter also resumes (and sees the library gone) when
// the library is destroyed meanwhile.
void resumeLater(std::coroutine_handle<> waiter) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// Drops the state a reload replaced, on a worker: freeing hundreds of bitmaps takes milliseconds.
// The allocator then gives the freed pages back; it would otherwise keep them, and an idle app
// would go on holding the old frames' worth of memory after every reload.
void releaseFrames(const std::shared_ptr<MemeLibraryState>& previous) {
    // Emptied in place: every copy of the pointer sees it empty, so the frames are gone here.
    *previous = MemeLibraryState();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

namespace {

// Image decoding needs the application's plugin paths, so a load still running when the
// application object goes (quitting mid-reload) must end before it does, not at process exit.
void finishWorkers() {
    MemeLibraryWorkers::pool()->waitForDone();
}

} // namespace

void MemeLibraryHelpers::logLine(const QString& phrase) {
    rurezLog(QStringLiteral("meme library: ") + phrase);
}

bool MemeLibraryHelpers::existsAt(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QThreadPool* MemeLibraryWorkers::pool() {
    struct Pool {
        Pool() {
            pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
            qAddPostRoutine(&finishWorkers);
        }
        QThreadPool pool;
    };
    static Pool workers;
    return &workers.pool;
}

// co_await TurnAwaiter(this): waits until every operation started earlier has ended.
class MemeLibrary::TurnAwaiter {
public:
    explicit TurnAwaiter(MemeLibrary* library) : m_library(library) {}
    bool await_ready() const noexcept {
        if (m_library->m_busy)
            return false;
        m_library->m_busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { m_library->m_waiting.push_back(waiter); }
    void await_resume() const noexcept {}

private:
    MemeLibrary* m_library;
};

MemeLibrary::Turn::Turn(MemeLibrary* library) : m_library(library) {}

MemeLibrary::Turn::~Turn() {
    if (m_library)
        m_library->finishTurn();
}

MemeLibrary::MemeLibrary(QString userDirectory, std::optional<QString> bundledDirectory, QObject* parent)
    : QObject(parent), m_userDirectory(std::move(userDirectory)),
      m_bundledDirectory(std::move(bundledDirectory)), m_watch(new PathWatch(this)) {
    seed();
}

MemeLibrary::~MemeLibrary() {
    for (const std::coroutine_handle<> waiter : std::exchange(m_waiting, {}))
        resumeLater(waiter);
}

void MemeLibrary::finishTurn() {
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    // The turn passes straight to the next operation, so none can slip in between.
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    resumeLater(next);
}

std::optional<QString> MemeLibrary::bundledMemesDirectory() {
    for (const QString& folder : AppResources::directories()) {
        const QString candidate = folder + QStringLiteral("/memes");
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return std::nullopt;
}

QString MemeLibrary::slugifiedFolderID(const QString& name) {
    return MemeScanner::slugifiedFolderID(name);
}

void MemeLibrary::seed() const {
    // Each step on its own; a folder that cannot be written simply loads as empty later.
    try {
        JSONFileStore::ensureDirectory(m_userDirectory);
    } catch (const Error&) {
    }
    const auto writeIfMissing = [this](const QString& name, const QByteArray& bytes) {
        const QString path = m_userDirectory + u'/' + name;
        if (QFileInfo::exists(path))
            return;
        try {
            JSONFileStore(path).writeBytes(bytes);
        } catch (const Error&) {
        }
    };
    writeIfMissing(manifestFileName(), MemeManifest::emptyFileText());
    writeIfMissing(readmeFileName(), curationReadme().toUtf8());
}

QCoro::Task<void> MemeLibrary::reload() {
    QPointer<MemeLibrary> self(this);
    co_await TurnAwaiter(this);
    if (!self)
        co_return;
    const Turn turn(this);
    co_await load();
}

QCoro::Task<bool> MemeLibrary::reloadIfChanged() {
    QPointer<MemeLibrary> self(this);
    co_await TurnAwaiter(this);
    if (!self)
        co_return false;
    const Turn turn(this);
    co_return co_await bringUpToDate();
}

QCoro::Task<bool> MemeLibrary::reloadIfTouched() {
    if (m_state.hasLoaded && !m_watch->takeChange())
        co_return false;
    co_return co_await reloadIfChanged();
}

QCoro::Task<bool> MemeLibrary::bringUpToDate() {
    QPointer<MemeLibrary> self(this);
    if (m_state.hasLoaded) {
        const MemeLibraryLoad::Folders folders{m_userDirectory, m_bundledDirectory};
        const Stamps stamps =
            co_await onPool(MemeLibraryWorkers::pool(), &MemeLibraryLoad::currentStamps, folders);
        if (!self || stamps == m_state.manifestTimestamps)
            co_return false;
    }
    co_await load();
    co_return true;
}

QCoro::Task<std::unique_ptr<MemeLibrary::Turn>> MemeLibrary::beginOperation() {
    QPointer<MemeLibrary> self(this);
    co_await TurnAwaiter(this);
    if (!self)
        co_return std::unique_ptr<Turn>();
    auto turn = std::make_unique<Turn>(this);
    co_await bringUpToDate();
    if (!self)
        co_return std::unique_ptr<Turn>();
    co_return turn;
}

QCoro::Task<MemeLibrary::Stamps> MemeLibrary::currentStamps() {
    QPointer<MemeLibrary> self(this);
    co_await TurnAwaiter(this);
    if (!self)
        co_return Stamps();
    const Turn turn(this);
    const MemeLibraryLoad::Folders folders{m_userDirectory, m_bundledDirectory};
    co_return co_await onPool(MemeLibraryWorkers::pool(), &MemeLibraryLoad::currentStamps, folders);
}

QCoro::Task<void> MemeLibrary::load() {
    QPointer<MemeLibrary> self(this);
    const MemeLibraryLoad::Folders folders{m_userDirectory, m_bundledDirectory};
    const bool hadLoaded = m_state.hasLoaded;
    try {
        MemeLibraryLoad::Plan plan =
            co_await QtConcurrent::run(MemeLibraryWorkers::pool(), &MemeLibraryLoad::prepare, folders);
        QList<ValidationResult> results;
        if (!plan.jobs.isEmpty()) {
            // Entries are decoded side by side; the results come back in job order.
            const QFuture<ValidationResult> validated =
                QtConcurrent::mapped(MemeLibraryWorkers::pool(), plan.jobs, &MemeLibraryLoad::validate);
            co_await QFuture<void>(validated);
            results = validated.results();
        }
        MemeLibraryState next = co_await QtConcurrent::run(
            MemeLibraryWorkers::pool(), &MemeLibraryLoad::assemble, std::move(plan), results);
        if (!self)
            co_return;
        auto previous = std::make_shared<MemeLibraryState>(std::exchange(m_state, std::move(next)));
        m_watch->watch(m_state.manifestTimestamps.keys());
        static_cast<void>(QtConcurrent::run(MemeLibraryWorkers::pool(), &releaseFrames, std::move(previous)));
    } catch (...) {
        if (!self)
            co_return;
        logLine(QStringLiteral("reload failed: ") + describeException(std::current_exception()));
        co_return;
    }
    if (hadLoaded)
        Q_EMIT didChange();
    if (!self)
        co_return;
    for (const QString& problem : std::as_const(m_state.issues))
        logLine(QStringLiteral("skipped ") + problem);
}

QString MemeLibrary::summaryLine() const {
    if (!m_state.hasLoaded)
        return QStringLiteral("…");
    const int n = count();
    const int m = skippedCount();
    if (n == 0 && m == 0)
        return QStringLiteral("empty — add memes to get started");
    QString line = QString::number(n) + QStringLiteral(" memes");
    if (m > 0)
        line += QStringLiteral(" · ") + QString::number(m) + QStringLiteral(" skipped");
    return line;
}

std::optional<Meme> MemeLibrary::pick(MemeEmotion emotion, const std::optional<QString>& excludingID,
                                      RandomSource& random) const {
    QList<const Meme*> candidates;
    for (const Meme& meme : m_state.memes) {
        if (meme.emotions.contains(emotion))
            candidates.append(&meme);
    }
    if (candidates.size() > 1 && excludingID) {
        QList<const Meme*> others = candidates;
        others.removeIf(
            [&excludingID](const Meme* meme) { return MemeNames::equal(meme->id, *excludingID); });
        if (!others.isEmpty())
            candidates = std::move(others);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    double total = 0;
    for (const Meme* meme : std::as_const(candidates))
        total += meme->weight;
    if (!(total > 0))
        return std::nullopt;
    double r = random.uniform(0.0, 1.0);
    if (!(r > 0))
        r = 0;
    else if (r > 0.999999)
        r = 0.999999;
    double target = total * r;
    for (const Meme* meme : std::as_const(candidates)) {
        target -= meme->weight;
        if (target <= 0)
            return *meme;
    }
    return *candidates.last();
}

std::optional<Meme> MemeLibrary::pick(MemeEmotion emotion, const std::optional<QString>& excludingID) const {
    return pick(emotion, excludingID, m_systemRandom);
}

} // namespace wobblefen
