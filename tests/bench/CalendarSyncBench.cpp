// A calendar sync of 300 events and 100 reminders into a reference memory that already holds 2,000
// items: how often reference.json is written, how long the sync takes, and the longest stretch the
// GUI thread spends without getting back to its event loop.
//
// Run by hand:
//   calendar_sync_bench            the store is the in-memory fake: its fetches answer at once, so
//                                  the whole sync is one stretch on the GUI thread (the worst case)
//   GSETTINGS_BACKEND=memory dbus-run-session -- calendar_sync_bench --eds
//                                  the real Evolution Data Server of a throw-away profile (give it a
//                                  temporary HOME and XDG_DATA_HOME)
// For comparison it also stores the same items one upsertItem call at a time (skip with --quick).
#include "integrations/CalendarService.h"
#include "integrations/CalendarSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "platform/linux/EdsCalendarItems.h"
#include "platform/linux/EdsCalendarProvider.h"

#include "support/FakeCalendarProvider.h"
#include "support/RunTask.h"
#include "support/TempDataDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

using namespace wobblefen;

namespace {

constexpr int kEvents = 300;
constexpr int kReminders = 100;
constexpr int kStoredItems = 2000;
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-03-07T09:30:00Z"), Qt::ISODate);

// Counts the times a file of the folder is replaced (atomic saves rename a finished copy over it).
class WriteCounter {
public:
    WriteCounter(const QString& directory, const QString& name) : m_name(name.toUtf8()) {
        m_fd = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(m_fd, directory.toUtf8().constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { close(m_fd); }

    int take() {
        alignas(inotify_event) char buffer[64 * 1024];
        int count = 0;
        for (;;) {
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name && (event->mask & IN_MOVED_TO))
                    ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
};

// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest time between two turns of the event loop while alive, as wall-clock time and as the
// GUI thread's own CPU time. On a busy machine the wall-clock gap includes time the thread waited
// for a CPU; the CPU gap is the work done in one stretch.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_sinceLast.start();
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    qint64 longestMs() {
        tick();
        return m_longest;
    }
    double longestCpuMs() const { return m_longestCpu; }

private:
    void tick() {
        m_longest = std::max(m_longest, m_sinceLast.restart());
        const double cpu = threadCpuMs();
        m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
        m_lastCpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
};

QList<CalendarEventDTO> events() {
    QList<CalendarEventDTO> list;
    for (int i = 0; i < kEvents; ++i)
        list << CalendarEventDTO{QStringLiteral("event-%1").arg(i),
                                 QStringLiteral("Event %1").arg(i),
                                 kNow.addSecs(3600 + qint64(i) * 3600),
                                 kNow.addSecs(7200 + qint64(i) * 3600),
                                 QStringLiteral("Personal"),
                                 QStringLiteral("Notes of event %1").arg(i),
                                 false};
    return list;
}

QList<ReminderDTO> reminders() {
    QList<ReminderDTO> list;
    for (int i = 0; i < kReminders; ++i)
        list << ReminderDTO{QStringLiteral("task-%1").arg(i),
                            QStringLiteral("Reminder %1").arg(i),
                            kNow.addSecs(qint64(i) * 5400),
                            QStringLiteral("Personal"),
                            std::nullopt,
                            false};
    return list;
}

// 2,000 items over several sections; the first half of the events and reminders already synced.
void seedReference(const QString& directory) {
    ReferenceMemoryStore store(directory);
    QList<ReferenceItem> items;
    const QList<CalendarEventDTO> known = events().mid(0, kEvents / 2);
    for (const CalendarEventDTO& event : known)
        items << CalendarSyncLogic::eventItem(event, kNow.addSecs(-86400));
    for (const ReminderDTO& reminder : reminders().mid(0, kReminders / 2))
        items << CalendarSyncLogic::reminderItem(reminder, kNow.addSecs(-86400));
    const QStringList paths{QStringLiteral("academics.deadlines"), QStringLiteral("academics.courses"),
                            QStringLiteral("people"), QStringLiteral("projects.decisions"),
                            QStringLiteral("misc")};
    for (int i = int(items.size()); i < kStoredItems; ++i) {
        ReferenceItem item;
        item.id = QUuid::createUuid();
        item.path = paths.at(i % paths.size());
        item.title = QStringLiteral("Stored item %1 with a title of ordinary length").arg(i);
        item.summary =
            QStringLiteral("A summary of a sentence or two, as the librarian writes them. #%1").arg(i);
        item.details = {{QStringLiteral("source"), QStringLiteral("canvas_sync")},
                        {QStringLiteral("dueAt"), QStringLiteral("2025-04-01T10:00:00Z")}};
        item.source = QStringLiteral("canvas_sync");
        item.createdAt = item.updatedAt = kNow.addSecs(-86400);
        items << item;
    }
    store.upsertItems(items);
    while (store.isWriting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Fills the default calendar and task list of the store.
bool seedEds() {
    GError* error = nullptr;
    EdsCalendarItems::GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, &error));
    if (!registry) {
        std::fprintf(stderr, "no calendar store: %s\n", error ? error->message : "?");
        return false;
    }
    for (const CalendarEntity kind : {CalendarEntity::events, CalendarEntity::reminders}) {
        EdsCalendarItems::GObjectPtr<ESource> source(
            kind == CalendarEntity::events ? e_source_registry_ref_default_calendar(registry.get())
                                           : e_source_registry_ref_default_task_list(registry.get()));
        EdsCalendarItems::GObjectPtr<EClient> client(e_cal_client_connect_sync(
            source.get(),
            kind == CalendarEntity::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS : E_CAL_CLIENT_SOURCE_TYPE_TASKS,
            guint32(-1), nullptr, &error));
        if (!client)
            return false;
        std::vector<EdsCalendarItems::GObjectPtr<ICalComponent>> owned;
        GSList* components = nullptr;
        if (kind == CalendarEntity::events) {
            for (const CalendarEventDTO& event : events())
                owned.push_back(EdsCalendarItems::newEvent(event, event.id));
        } else {
            for (const ReminderDTO& reminder : reminders())
                owned.push_back(EdsCalendarItems::newTask(reminder, reminder.id));
        }
        for (const auto& component : owned)
            components = g_slist_prepend(components, component.get());
        const bool created = e_cal_client_create_objects_sync(
            E_CAL_CLIENT(client.get()), components, E_CAL_OPERATION_FLAG_NONE, nullptr, nullptr, &error);
        g_slist_free(components);
        if (!created) {
            std::fprintf(stderr, "seeding failed: %s\n", error ? error->message : "?");
            return false;
        }
    }
    return true;
}

void report(const char* label, qint64 totalMs, qint64 stallMs, double stallCpuMs, int writes,
            const CalendarSyncState& state) {
    std::printf("%-30s %5lld ms total, longest GUI stall %3lld ms (%4.1f ms of GUI thread CPU), "
                "reference.json written %d times (%lld events, %lld reminders, %s)\n",
                label, static_cast<long long>(totalMs), static_cast<long long>(stallMs), stallCpuMs, writes,
                static_cast<long long>(state.eventCount), static_cast<long long>(state.reminderCount),
                qPrintable(state.lastStatus));
}

void runSync(const char* label, std::shared_ptr<CalendarDataProviding> provider) {
    test::TempDataDir dir;
    seedReference(dir.path());
    auto reference = std::make_shared<ReferenceMemoryStore>(dir.path());
    CalendarService service(dir.path(), std::move(provider));
    WriteCounter writes(dir.path(), QStringLiteral("reference.json"));
    QElapsedTimer total;
    total.start();
    StallMeter stall;
    const CalendarSyncState state = test::runTask(service.sync(kNow, true, true, reference));
    // Until reference.json is on disk.
    while (reference->isWriting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 longest = stall.longestMs();
    report(label, total.elapsed(), longest, stall.longestCpuMs(), writes.take(), state);
}

// The same items stored one upsertItem call at a time, each with its own write.
void runItemByItem() {
    test::TempDataDir dir;
    seedReference(dir.path());
    ReferenceMemoryStore reference(dir.path());
    WriteCounter writes(dir.path(), QStringLiteral("reference.json"));
    QElapsedTimer total;
    total.start();
    for (const CalendarEventDTO& event : events())
        reference.upsertItem(CalendarSyncLogic::eventItem(event, kNow));
    for (const ReminderDTO& reminder : reminders())
        reference.upsertItem(CalendarSyncLogic::reminderItem(reminder, kNow));
    while (reference.isWriting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const qint64 elapsed = total.elapsed();
    std::printf("%-34s %6lld ms total (all of it on the GUI thread), reference.json written %3d times\n",
                "item by item, for comparison", static_cast<long long>(elapsed), writes.take());
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool eds = QCoreApplication::arguments().contains(QStringLiteral("--eds"));

    auto fake = std::make_shared<test::FakeCalendarProvider>();
    fake->events = events();
    fake->reminders = reminders();
    runSync("fake store (answers at once)", fake);

    if (eds) {
        if (!seedEds())
            return 1;
        test::TempDataDir consent;
        auto provider = std::make_shared<EdsCalendarProvider>(consent.path());
        test::runTask(provider->requestAccess(CalendarEntity::events));
        test::runTask(provider->requestAccess(CalendarEntity::reminders));
        runSync("Evolution Data Server", provider);
        runSync("Evolution Data Server, again", provider);
    }
    if (!QCoreApplication::arguments().contains(QStringLiteral("--quick")))
        runItemByItem();
    return 0;
}
