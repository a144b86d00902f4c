// The memory inspector and the memory review sheet over a full memory (5,000 active notes, 200
// patterns, 50 observations, 100 meetings): how long until each is first shown and laid out, and
// what the poll's republish of an unchanged state costs while they are open, with the rows built.
// Run by hand: memory_screens_bench; offscreen by default; it writes its data into a temporary
// folder.
#include "coordinator/VovCoordinator.h"
#include "meetings/MeetingNotesStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeSecretStore.h"
#include "ui/kit/Dialogs.h"
#include "ui/memory/CoordinatorMemorySheets.h"
#include "ui/memory/MemoryInspectorView.h"
#include "ui/memory/MemoryReviewView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace wobblefen;

namespace {

constexpr int kNotes = 5000;
constexpr int kPatterns = 200;
constexpr int kObservations = 50;
constexpr int kMeetings = 100;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void report(const char* what, const std::vector<double>& milliseconds) {
    std::printf("%-62s median %8.3f ms   max %8.3f ms   (%zu runs)\n", what, median(milliseconds),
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
    QList<QUuid> ids;
    for (int i = 0; i < kNotes; ++i) {
        const auto added =
            memory.addNote(QStringLiteral("Note %1: the user prefers working in the mornings on project %2")
                               .arg(i)
                               .arg(i % 40),
                           categories[i % categories.size()], MemoryKind::fact, MemorySource::explicitUser,
                           0.8, false, std::nullopt, now.addSecs(-qint64(i) * 3600));
        ids << added->id;
    }
    for (int i = 0; i < kPatterns; ++i)
        memory.synthesizePattern(QStringLiteral("Pattern %1: studies late before deadlines").arg(i),
                                 {ids[i], ids[i + 48]}, 0.5 + (i % 5) / 10.0, now);
    writeJson(dir + QStringLiteral("/memory.json"), memory.data().toJson());

    ObservationStore observations(std::nullopt);
    for (int i = 0; i < kObservations; ++i)
        observations.add(QStringLiteral("Worked on chapter %1 of the thesis").arg(i),
                         {QStringLiteral("opened the editor"), QStringLiteral("wrote for an hour")},
                         std::nullopt, std::nullopt, ObservationSource::systemObserved,
                         {QStringLiteral("writing")}, {}, {}, now.addSecs(-qint64(i) * 900),
                         now.addSecs(-qint64(i) * 900));
    JSONFileStore(dir + QStringLiteral("/observations.json")).save(observations.observations());

    MeetingNotesStore meetings(dir);
    for (int i = 0; i < kMeetings; ++i) {
        MeetingRecord record;
        record.id = QUuid::createUuid();
        record.vovName = QStringLiteral("zoom.us");
        record.startedAt = now.addDays(-i);
        record.durationSeconds = 600 + i * 30;
        record.status = MeetingRecord::Status::done;
        record.captureTarget = QStringLiteral("zoom");
        meetings.save(record);
    }
}

// Builds the screen, shows it and lets it lay out and paint once.
template <typename Make> double firstShow(Make make, QWidget* presenter, QDialog** made) {
    QElapsedTimer timer;
    timer.start();
    QDialog* screen = make(presenter);
    const double built = timer.nsecsElapsed() / 1e6;
    screen->open();
    const double opened = timer.nsecsElapsed() / 1e6;
    QCoreApplication::processEvents();
    const double settled = timer.nsecsElapsed() / 1e6;
    screen->grab();
    const double painted = timer.nsecsElapsed() / 1e6;
    std::printf("  constructed %.1f ms, shown %.1f ms, events %.1f ms, painted %.1f ms\n", built,
                opened - built, settled - opened, painted - settled);
    *made = screen;
    return painted;
}

template <typename Screen>
void measure(const char* name, Screen* screen, VovCoordinator& coordinator, const QDateTime& now,
             double shown) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: first show (built, laid out, painted)", name);
    report(line, {shown});
    std::printf("%s: %d rows built at first show\n", name, screen->rowsBuilt());

    const int built = screen->rowsBuilt();
    std::vector<double> unchanged;
    QElapsedTimer timer;
    for (int i = 0; i < 100; ++i) {
        timer.start();
        coordinator.refresh(now);
        QCoreApplication::processEvents();
        unchanged.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::snprintf(line, sizeof line, "%s: unchanged republish, open (refresh + update)", name);
    report(line, unchanged);
    std::printf("%s: rows rebuilt by 100 unchanged republishes: %d\n", name, screen->rowsBuilt() - built);

    // Corrects notes that have rows on screen: each rebuilds its own row only.
    std::vector<double> oneNote;
    const int beforeCorrections = screen->rowsBuilt();
    for (int i = 0; i < 20; ++i) {
        const MemoryNote note = coordinator.memoryNotes()[i];
        coordinator.memory().correctNote(note.id, note.text + QStringLiteral(" (corrected)"), now);
        timer.start();
        coordinator.refresh(now);
        QCoreApplication::processEvents();
        oneNote.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::snprintf(line, sizeof line, "%s: republish after one corrected note", name);
    report(line, oneNote);
    std::printf("%s: rows rebuilt by 20 corrections: %d\n", name, screen->rowsBuilt() - beforeCorrections);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    seed(dir.path(), now);

    VovCoordinatorDependencies dependencies;
    dependencies.keychain = std::make_shared<KeychainHelper>(std::make_shared<test::FakeSecretStore>());
    dependencies.permissions = std::make_shared<test::FakePermissionProvider>();
    VovCoordinator coordinator(dir.path(), dependencies);
    coordinator.sessions().ensureActiveSession(now, QTimeZone::utc());
    coordinator.refresh(now);
    std::printf("%d active notes, %d patterns, %d observations shown, %d meetings\n",
                int(coordinator.memoryNotes().size()), int(coordinator.memoryPatterns().size()),
                int(coordinator.recentObservations().size()), int(coordinator.meetingRecords().size()));
    QTest::qWait(200); // the meme library's first check

    CoordinatorMemorySheets sheets(coordinator);
    QWidget presenter;
    presenter.resize(800, 700);
    presenter.show();
    // The settings window the screens open from is already up: fonts and style are loaded.
    {
        QDialog warm(&presenter);
        auto* label = new QLabel(QStringLiteral("Memory"), &warm);
        label->setWordWrap(true);
        warm.open();
        QCoreApplication::processEvents();
        warm.grab();
    }

    QDialog* screen = nullptr;
    const double inspectorShown = firstShow(
        [&](QWidget* parent) {
            return new MemoryInspectorView(sheets, std::make_shared<WidgetDialogs>(), parent);
        },
        &presenter, &screen);
    measure("inspector", static_cast<MemoryInspectorView*>(screen), coordinator, now, inspectorShown);
    screen->close();
    QCoreApplication::processEvents();

    const double reviewShown =
        firstShow([&](QWidget* parent) { return new MemoryReviewView(sheets, parent); }, &presenter, &screen);
    measure("review", static_cast<MemoryReviewView*>(screen), coordinator, now, reviewShown);
    screen->close();
    return 0;
}
