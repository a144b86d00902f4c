// One pollOnce of the coordinator over a year of memory: 5,000 notes, 20,000 observations, 365
// day summaries and 14 days of activity, with nothing changed since the last poll. Prints the
// median and slowest poll and every file the polls wrote (there should be none).
// Run by hand: QT_QPA_PLATFORM=offscreen app_idle_poll [polls]
#include "coordinator/VovCoordinator.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/ActivitySession.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "support/FakeCalendarProvider.h"
#include "support/FakeSecretStore.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace wobblefen;

namespace {

constexpr int kNotes = 5000;
constexpr int kObservations = 20000;
constexpr int kDays = 365;
constexpr int kActivityDays = 14;

void writeJson(const QString& path, const QJsonValue& value) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(value.isArray() ? QJsonDocument(value.toArray()).toJson()
                               : QJsonDocument(value.toObject()).toJson());
}

void seed(const QString& dir, const QDateTime& now) {
    const QList<MemoryCategory> categories = allMemoryCategories();
    MemoryStore memory(std::nullopt, Clock::system());
    for (int i = 0; i < kNotes; ++i)
        memory.addNote(QStringLiteral("Note %1: the user prefers working in the mornings on project %2")
                           .arg(i)
                           .arg(i % 40),
                       categories[i % categories.size()], MemoryKind::fact, MemorySource::explicitUser, 0.8,
                       false, std::nullopt, now.addSecs(-qint64(i) * 600));
    writeJson(dir + QStringLiteral("/memory.json"), memory.data().toJson());

    ObservationStore observations(std::nullopt);
    for (int i = 0; i < kObservations; ++i)
        observations.add(QStringLiteral("Worked on chapter %1 of the thesis").arg(i % 300),
                         {QStringLiteral("opened the editor"), QStringLiteral("wrote for an hour")},
                         std::nullopt, std::nullopt, ObservationSource::systemObserved,
                         {QStringLiteral("writing")}, {}, {}, now.addSecs(-qint64(i) * 1500),
                         now.addSecs(-qint64(i) * 1500));
    JSONFileStore(dir + QStringLiteral("/observations.json")).save(observations.observations());

    PeriodSummaryStore summaries(std::nullopt);
    for (int day = kDays; day >= 1; --day) {
        PeriodSummary summary;
        summary.id = QUuid::createUuid();
        summary.periodType = PeriodType::day;
        summary.startDate = now.addDays(-day);
        summary.endDate = now.addDays(-day + 1);
        summary.summary = QStringLiteral("A day of writing and reading.");
        summary.createdAt = summary.endDate;
        summaries.add(summary);
    }
    JSONFileStore(dir + QStringLiteral("/summaries.json")).save(summaries.summaries());

    // Eight working hours a day, a switch of application every ten minutes.
    QList<ActivitySession> sessions;
    for (int day = kActivityDays; day >= 1; --day) {
        const QDateTime morning = now.addDays(-day);
        for (int slot = 0; slot < 48; ++slot) {
            const QDateTime started = morning.addSecs(qint64(slot) * 600);
            sessions << ActivitySession(
                QUuid::createUuid(), slot % 2 ? QStringLiteral("Editor") : QStringLiteral("Browser"),
                slot % 2 ? QStringLiteral("org.editor") : QStringLiteral("org.browser"), std::nullopt,
                started, started.addSecs(590), 590, false);
        }
    }
    JSONFileStore(dir + QStringLiteral("/activity.json")).save(sessions);
}

// Every file created, written or renamed into the data folder.
class WriteWatch {
public:
    explicit WriteWatch(const QString& dir) : m_fd(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    ~WriteWatch() { close(m_fd); }

    std::set<std::string> drain() const {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return names;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0)
                    names.insert(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    seed(dir.path(), now);

    VovCoordinatorDependencies dependencies;
    dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
    dependencies.calendar = std::make_shared<test::FakeCalendarProvider>();
    VovCoordinator coordinator(dir.path(), dependencies);
    coordinator.sessions().ensureActiveSession(now, QTimeZone::utc());
    // The first poll publishes everything and may settle the files; the ones after it are the idle ticks.
    test::runTask(coordinator.pollOnce(now));
    QTest::qWait(500);
    std::printf("%d notes, %d observations, %d day summaries, %d days of activity\n",
                int(coordinator.memory().allNotes(true).size()), coordinator.observations().count(), kDays,
                kActivityDays);

    const WriteWatch watch(dir.path());
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < polls; ++i) {
        timer.start();
        test::runTask(coordinator.pollOnce(now.addSecs(20 * (i + 1))));
        times.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(2); // lets work handed to other threads end
    }
    QTest::qWait(200);
    const std::set<std::string> written = watch.drain();
    std::sort(times.begin(), times.end());
    std::printf("pollOnce, nothing changed: median %.3f ms, slowest %.3f ms (%d polls)\n",
                times[times.size() / 2], times.back(), polls);
    std::printf("files written by the polls: %zu", written.size());
    for (const std::string& name : written)
        std::printf(" %s", name.c_str());
    std::printf("\n");
    return 0;
}
