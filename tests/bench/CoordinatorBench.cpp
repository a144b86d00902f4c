// What the coordinator's heartbeat costs the GUI thread with a full memory: one refresh of the
// published state with its diagnostics record, and one idle poll (no day turned over), over 5,000
// notes, 20,000 observations, 500 activity sessions, a year of day summaries and 50 rules.
// Run by hand: QT_QPA_PLATFORM=offscreen coordinator_bench; it writes its data into a temporary
// folder.
#include "coordinator/VovCoordinator.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "support/FakeFrontmostVovProvider.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeSecretStore.h"
#include "situation/RuleStore.h"
#include "support/RunTask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

constexpr int kNotes = 5000;
constexpr int kObservations = 20000;
constexpr int kSessions = 500;
constexpr int kDays = 365;
constexpr int kRules = 50;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void report(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%-58s median %8.3f ms   max %8.3f ms   (%zu runs)\n", what, median(milliseconds),
                maximum(milliseconds), milliseconds.size());
    std::fflush(stdout);
}

void writeJson(const QString& path, const QJsonValue& value) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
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
                       false, std::nullopt, now.addSecs(-i * 60));
    writeJson(dir + QStringLiteral("/memory.json"), memory.data().toJson());

    ObservationStore observations(std::nullopt);
    for (int i = 0; i < kObservations; ++i)
        observations.add(QStringLiteral("Worked on chapter %1 of the thesis").arg(i % 300),
                         {QStringLiteral("opened the editor"), QStringLiteral("wrote for an hour")},
                         std::nullopt, std::nullopt, ObservationSource::systemObserved,
                         {QStringLiteral("writing")}, {}, {}, now.addSecs(-qint64(i) * 900),
                         now.addSecs(-qint64(i) * 900));
    JSONFileStore(dir + QStringLiteral("/observations.json")).save(observations.observations());

    PeriodSummaryStore summaries(std::nullopt);
    for (int day = kDays; day >= 1; --day) {
        PeriodSummary summary;
        summary.id = QUuid::createUuid();
        summary.periodType = day % 7 == 0 ? PeriodType::week : PeriodType::day;
        summary.startDate = now.addDays(-day);
        summary.endDate = now.addDays(-day + 1);
        summary.summary = QStringLiteral("A day of writing and reading.");
        summary.createdAt = summary.endDate;
        summaries.add(summary);
    }
    JSONFileStore(dir + QStringLiteral("/summaries.json")).save(summaries.summaries());

    QList<ActivitySession> sessions;
    for (int i = 0; i < kSessions; ++i) {
        const QDateTime started = now.addSecs(-qint64(i + 1) * 600);
        sessions << ActivitySession(QUuid::createUuid(), QStringLiteral("Editor"),
                                    QStringLiteral("org.editor"), std::nullopt, started, started.addSecs(540),
                                    540, false);
    }
    JSONFileStore(dir + QStringLiteral("/activity.json")).save(sessions);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    seed(dir.path(), now);

    auto frontmost = std::make_shared<test::FakeFrontmostVovProvider>();
    frontmost->set(FrontmostVov{QStringLiteral("Editor"), QStringLiteral("org.editor")});
    VovCoordinatorDependencies dependencies;
    dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
    dependencies.frontmost = frontmost;
    dependencies.permissions = std::make_shared<test::FakePermissionProvider>();
    dependencies.calendar = nullptr;
    VovCoordinator coordinator(dir.path(), dependencies);
    coordinator.sessions().ensureActiveSession(now, QTimeZone::utc());
    for (int i = 0; i < kRules; ++i) {
        AccountabilityRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Rule %1").arg(i);
        rule.enabled = i % 5 != 0;
        rule.trigger.kind = i % 2 ? RuleTrigger::Kind::application : RuleTrigger::Kind::category;
        rule.trigger.applicationNames = {QStringLiteral("Editor")};
        rule.trigger.category = VovCategory::development;
        rule.trigger.thresholdMinutes = 30 + i;
        rule.cooldownMinutes = 20;
        rule.createdAt = rule.updatedAt = now;
        coordinator.rules().add(rule);
    }
    std::printf("%d notes, %d observations, %d activity sessions, %d summaries, %d rules\n",
                int(coordinator.memory().allNotes(true).size()), coordinator.observations().count(),
                kSessions, kDays, int(coordinator.rules().rules().size()));

    const auto settle = [&] { QTest::qWaitFor([&] { return !coordinator.memeLibrarySummary().isEmpty(); }); };

    QElapsedTimer timer;
    timer.start();
    coordinator.refresh(now);
    report("first refresh (every row published)", {timer.nsecsElapsed() / 1e6});
    settle();

    std::vector<double> unchanged;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        coordinator.refresh(now);
        unchanged.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(2); // lets the meme library's check of its folders end
    }
    report("refresh, nothing changed (GUI thread)", unchanged);

    // The diagnostics record waits for the keyring (here a fake that yields once per read): the
    // GUI thread's share is the refresh above plus the rest of the build after the reads.
    std::vector<double> withDiagnostics;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        coordinator.refresh(now);
        while (coordinator.isBuildingDiagnostics())
            QCoreApplication::processEvents();
        withDiagnostics.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(2);
    }
    report("refresh until its diagnostics record is built", withDiagnostics);

    std::vector<double> oneNote;
    for (int i = 0; i < 50; ++i) {
        coordinator.memory().addNote(QStringLiteral("Fresh note %1").arg(i), MemoryCategory::misc,
                                     MemoryKind::fact, MemorySource::explicitUser, 0.8, false, std::nullopt,
                                     now);
        timer.start();
        coordinator.refresh(now);
        oneNote.push_back(timer.nsecsElapsed() / 1e6);
        QTest::qWait(2);
    }
    report("refresh after one new note (notes republished)", oneNote);

    std::vector<double> polls;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        test::runTask(coordinator.pollOnce(now.addSecs(20 * (i + 1))));
        polls.push_back(timer.nsecsElapsed() / 1e6);
    }
    report("idle pollOnce, whole (incl. meme stamps on a worker)", polls);
    return 0;
}
