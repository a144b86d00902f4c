// Times the memory queries that run on every chat turn, at sizes well above a real user's:
// the resident memory block over 5,000 notes and observation search over 20,000 observations. Not a test; run
// it by hand and compare the figures with a frame (16 ms).
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace wobblefen;

namespace {

const QStringList kWords{
    QStringLiteral("essay"),     QStringLiteral("tutor"),    QStringLiteral("running"),
    QStringLiteral("deadline"),  QStringLiteral("calculus"), QStringLiteral("Café"),
    QStringLiteral("groceries"), QStringLiteral("sleep"),    QStringLiteral("meeting"),
    QStringLiteral("project"),   QStringLiteral("guitar"),   QStringLiteral("exams"),
};

QString sentence(int seed, int words) {
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts << kWords[(seed * 7 + i * 13) % kWords.size()] + QString::number((seed + i) % 97);
    return parts.join(u' ');
}

void report(const char* label, const std::function<int()>& run, int rounds = 30) {
    std::vector<double> ms;
    int result = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        result = run();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-58s median %7.3f ms   max %7.3f ms   (result %d)\n", label, ms[ms.size() / 2], ms.back(),
                result);
}

void benchResidentMemory() {
    SystemClock clock;
    MemoryStore store(std::nullopt, clock);
    const QDateTime now = clock.now();
    QList<MemoryNote> notes;
    const QList<MemoryCategory> categories = allMemoryCategories();
    for (int n = 0; n < 5000; ++n) {
        MemoryNote note;
        note.id = QUuid::createUuid();
        note.text = sentence(n, 6 + n % 8);
        note.category = categories[n % categories.size()];
        note.kind = n % 17 == 0 ? MemoryKind::correction : MemoryKind::fact;
        note.source = n % 3 == 0 ? MemorySource::explicitUser : MemorySource::librarianSynthesis;
        note.createdAt = now.addDays(-(n % 300));
        note.lastObservedAt = note.createdAt;
        note.observationCount = 1 + n % 4;
        note.status = n % 10 == 0 ? MemoryStatus::archived : MemoryStatus::active;
        note.isTemporary = n % 23 == 0;
        if (note.isTemporary)
            note.expiresAt = now.addDays(n % 2 == 0 ? 1 : -1);
        notes << note;
    }
    QList<PatternNote> patterns;
    for (int n = 0; n < 100; ++n)
        patterns << PatternNote{QUuid::createUuid(), sentence(n, 10), 3, now, now, {}, 0.7};
    store.applyCleanup(notes, patterns, now);

    report("resident memory: 5,000 notes, 100 patterns, budget 10000",
           [&] { return int(store.residentMemory(MemoryStore::kHardCapTokens).size()); });
    report("resident memory: token estimate", [&] { return store.residentTokenEstimate(); });
    report("resident memory: shouldRunCleanup", [&] { return int(store.shouldRunCleanup(now)); });
}

void benchObservations() {
    ObservationStore store(std::nullopt);
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T08:00:00Z"), Qt::ISODate);
    for (int n = 0; n < 20000; ++n) {
        DatedObservation o;
        o.id = QUuid::createUuid();
        o.occurredAt = start.addSecs(qint64(n) * 1800);
        o.recordedAt = o.occurredAt;
        o.summary = sentence(n, 10);
        o.observedFacts = {sentence(n + 1, 8), sentence(n + 2, 6)};
        if (n % 3 == 0)
            o.inference = sentence(n + 3, 6);
        o.tags = {kWords[n % kWords.size()], QStringLiteral("Work")};
        store.add(o);
    }
    const QDateTime mid = start.addDays(150);
    report("observations: search, no query, limit 20",
           [&] { return int(store.search(std::nullopt, {}, {}, {}, 20).size()); });
    report("observations: search, two words, limit 20",
           [&] { return int(store.search(QStringLiteral("Tutor  essay"), {}, {}, {}, 20).size()); });
    report("observations: search, rare word (scans all)",
           [&] { return int(store.search(QStringLiteral("zebra"), {}, {}, {}, 20).size()); });
    report("observations: search, word + tag + range, limit 50", [&] {
        return int(
            store.search(QStringLiteral("café"), mid, mid.addDays(120), {QStringLiteral("WORK")}, 50).size());
    });
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchResidentMemory();
    benchObservations();
    return 0;
}
