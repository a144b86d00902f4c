#include "platform/linux/EdsCalendarProvider.h"

#include "core/Async.h"
#include "core/Log.h"
#include "core/Uuid.h"
#include "platform/CalendarStoreError.h"
#include "platform/linux/EdsCalendarItems.h"

#include <QCoroCore>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimeZone>

#include "platform/linux/EdsLibraries.h"

#include <memory>
#include <vector>

namespace wobblefen {

using EdsCalendarItems::GObjectPtr;

namespace {

const QString kEventsKey = QStringLiteral("events");
const QString kRemindersKey = QStringLiteral("reminders");
constexpr auto kOpenTasksQuery = "(not (is-completed?))";
// Do not wait for the backend to report itself online: local calendars never do, and remote ones
// answer from their cache.
constexpr guint32 kNoConnectWait = guint32(-1);

// What an operation learned besides its result: whether the default calendar or task list opened,
// and the store's message when it failed.
struct Outcome {
    bool opened = false;
    std::optional<QString> error;
};

template <typename T> struct Fetched : Outcome { CalendarFetch<T> fetch; };

[[noreturn]] void failWith(GError* error) {
    const QString message = error && error->message ? QString::fromUtf8(error->message)
                                                    : QStringLiteral("the calendar store did not answer");
    g_clear_error(&error);
    throw CalendarStoreError(message);
}

QString displayName(ESource* source) {
    return QString::fromUtf8(eds().e_source_get_display_name(source));
}

ICalTimezone* localZone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (ICalTimezone* zone = eds().i_cal_timezone_get_builtin_timezone(id.constData()))
        return zone;
    return eds().i_cal_timezone_get_utc_timezone();
}

// One use of the store from a worker thread: a private main context for the objects made here, so
// none of their callbacks lands on the GUI thread's context, and every object released before it.
class StoreSession {
public:
    StoreSession() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    ~StoreSession() {
        m_clients.clear();
        m_sources.clear();
        m_registry.reset();
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    ESourceRegistry* registry() {
        if (!m_registry) {
            if (!EdsLibraries::load())
                throw CalendarStoreError(QStringLiteral("the calendar store is not installed"));
            GError* error = nullptr;
            m_registry.reset(eds().e_source_registry_new_sync(nullptr, &error));
            if (!m_registry)
                failWith(error);
        }
        return m_registry.get();
    }

    GObjectPtr<ESource> defaultSource(CalendarEntity entity) {
        return GObjectPtr<ESource>(entity == CalendarEntity::events
                                       ? eds().e_source_registry_ref_default_calendar(registry())
                                       : eds().e_source_registry_ref_default_task_list(registry()));
    }

    // Throws the store's error when the calendar or task list does not open.
    ECalClient* open(ESource* source, CalendarEntity entity) {
        GError* error = nullptr;
        EClient* client =
            eds().e_cal_client_connect_sync(source,
                                            entity == CalendarEntity::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS
                                                                             : E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                            kNoConnectWait, nullptr, &error);
        if (!client)
            failWith(error);
        auto* calendar = reinterpret_cast<ECalClient*>(client);
        // Floating times, and times whose zone the store does not know, are the user's local time.
        eds().e_cal_client_set_default_timezone(calendar, localZone());
        m_clients.emplace_back(calendar);
        return calendar;
    }

    // Opens the default calendar or task list; marks the outcome as opened when it does.
    ECalClient* openDefault(ESource* source, CalendarEntity entity, Outcome& outcome) {
        ECalClient* client = open(source, entity);
        outcome.opened = true;
        return client;
    }

    // The enabled calendars or task lists, each with its client: the default one's, or a new one;
    // one that does not open is named among the unread lists and left out.
    std::vector<std::pair<ESource*, ECalClient*>> enabledSources(CalendarEntity entity, ESource* primary,
                                                                 ECalClient* primaryClient,
                                                                 QList<UnreadCalendarList>& unread) {
        GList* list = eds().e_source_registry_list_enabled(registry(), entity == CalendarEntity::events
                                                                           ? E_SOURCE_EXTENSION_CALENDAR
                                                                           : E_SOURCE_EXTENSION_TASK_LIST);
        std::vector<std::pair<ESource*, ECalClient*>> sources;
        for (GList* item = list; item; item = item->next) {
            auto* source = static_cast<ESource*>(item->data);
            m_sources.emplace_back(GObjectPtr<ESource>(source));
            if (eds().e_source_equal(source, primary)) {
                sources.emplace_back(source, primaryClient);
                continue;
            }
            try {
                sources.emplace_back(source, open(source, entity));
            } catch (const CalendarStoreError& e) {
                unread << UnreadCalendarList{displayName(source), e.description()};
            }
        }
        g_list_free(list);
        return sources;
    }

private:
    GMainContext* m_context;
    // Released in this order: clients, sources, registry.
    GObjectPtr<ESourceRegistry> m_registry;
    std::vector<GObjectPtr<ESource>> m_sources;
    std::vector<GObjectPtr<ECalClient>> m_clients;
};

template <typename Result, typename Work> Result runInSession(Work work) {
    Result result;
    try {
        StoreSession session;
        work(session, result);
    } catch (const CalendarStoreError& e) {
        result.error = e.description();
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

Outcome probe(CalendarEntity entity) {
    return runInSession<Outcome>([entity](StoreSession& session, Outcome& outcome) {
        const GObjectPtr<ESource> source = session.defaultSource(entity);
        session.openDefault(source.get(), entity, outcome);
    });
}

struct OccurrenceSink {
    QList<CalendarEventDTO>* events;
    QString calendarName;
    // The UIDs of the events the store gave occurrences of.
    QSet<QString> expanded;
};

QString uidOf(ICalComponent* component) {
    const char* uid = eds().i_cal_component_get_uid(component);
    return uid ? QString::fromUtf8(uid) : QString();
}

gboolean addOccurrence(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                       GError**) {
    auto* sink = static_cast<OccurrenceSink*>(data);
    try {
        sink->expanded.insert(uidOf(component));
        if (auto event = EdsCalendarItems::eventOccurrence(component, start, end, sink->calendarName))
            sink->events->append(std::move(*event));
        return TRUE;
    } catch (...) {
        return FALSE; // nothing may unwind through the store's C code
    }
}

QByteArray rangeQuery(const QDateTime& from, const QDateTime& to) {
    const auto stamp = [](const QDateTime& t) {
        return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    };
    return QStringLiteral("(occur-in-time-range? (make-time \"%1\") (make-time \"%2\"))")
        .arg(stamp(from), stamp(to))
        .toUtf8();
}

// Adds the occurrences of one calendar's events in the window. The store's expansion says nothing
// when its own read fails, which would look like an empty calendar: so the events in the window
// are asked for first, where a failure shows (thrown), and the calendar counts as read whole only
// when the expansion reached every one of them.
bool readOccurrences(ECalClient* client, const QString& calendarName, const QDateTime& from,
                     const QDateTime& to, QList<CalendarEventDTO>& events) {
    GSList* components = nullptr;
    GError* error = nullptr;
    if (!eds().e_cal_client_get_object_list_sync(client, rangeQuery(from, to).constData(), &components,
                                                 nullptr, &error))
        failWith(error);
    QSet<QString> inWindow;
    for (GSList* item = components; item; item = item->next)
        inWindow.insert(uidOf(static_cast<ICalComponent*>(item->data)));
    g_slist_free_full(components, eds().g_object_unref);
    if (inWindow.isEmpty())
        return true;
    OccurrenceSink sink{&events, calendarName, {}};
    // Recurring events come back as one entry per occurrence in the window.
    eds().e_cal_client_generate_instances_sync(client, time_t(from.toSecsSinceEpoch()),
                                               time_t(to.toSecsSinceEpoch()), nullptr, &addOccurrence, &sink);
    return sink.expanded.contains(inWindow);
}

Fetched<CalendarEventDTO> readEvents(QDateTime from, QDateTime to) {
    return runInSession<Fetched<CalendarEventDTO>>(
        [&](StoreSession& session, Fetched<CalendarEventDTO>& fetched) {
            CalendarFetch<CalendarEventDTO>& fetch = fetched.fetch;
            const GObjectPtr<ESource> primary = session.defaultSource(CalendarEntity::events);
            ECalClient* primaryClient = session.openDefault(primary.get(), CalendarEntity::events, fetched);
            for (const auto& [source, client] : session.enabledSources(CalendarEntity::events, primary.get(),
                                                                       primaryClient, fetch.unreadLists)) {
                const QString name = displayName(source);
                try {
                    if (readOccurrences(client, name, from, to, fetch.items))
                        fetch.readLists << name;
                    else
                        fetch.unreadLists << UnreadCalendarList{
                            name, QStringLiteral("not every event in the window could be read")};
                } catch (const CalendarStoreError& e) {
                    if (client == primaryClient)
                        throw;
                    fetch.unreadLists << UnreadCalendarList{name, e.description()};
                }
            }
        });
}

Fetched<ReminderDTO> readOpenTasks() {
    return runInSession<Fetched<ReminderDTO>>([](StoreSession& session, Fetched<ReminderDTO>& fetched) {
        CalendarFetch<ReminderDTO>& fetch = fetched.fetch;
        const GObjectPtr<ESource> primary = session.defaultSource(CalendarEntity::reminders);
        ECalClient* primaryClient = session.openDefault(primary.get(), CalendarEntity::reminders, fetched);
        for (const auto& [source, client] : session.enabledSources(CalendarEntity::reminders, primary.get(),
                                                                   primaryClient, fetch.unreadLists)) {
            GSList* components = nullptr;
            GError* error = nullptr;
            const QString listName = displayName(source);
            if (!eds().e_cal_client_get_object_list_sync(client, kOpenTasksQuery, &components, nullptr,
                                                         &error)) {
                if (client == primaryClient)
                    failWith(error);
                fetch.unreadLists << UnreadCalendarList{
                    listName, QString::fromUtf8(error && error->message ? error->message : "")};
                g_clear_error(&error);
                continue;
            }
            const EdsCalendarItems::ZoneLookup lookup = [store = client](const char* tzid) -> ICalTimezone* {
                ICalTimezone* zone = nullptr;
                return eds().e_cal_client_get_timezone_sync(store, tzid, &zone, nullptr, nullptr) ? zone
                                                                                                  : nullptr;
            };
            for (GSList* item = components; item; item = item->next) {
                ReminderDTO reminder =
                    EdsCalendarItems::reminder(static_cast<ICalComponent*>(item->data), listName, lookup);
                if (!reminder.isCompleted)
                    fetch.items << std::move(reminder);
            }
            g_slist_free_full(components, eds().g_object_unref);
            fetch.readLists << listName;
        }
    });
}

QString newUid() {
    std::unique_ptr<gchar, decltype(&g_free)> uid(eds().e_util_generate_uid(), &g_free);
    return QString::fromUtf8(uid.get());
}

Outcome create(CalendarEntity entity, GObjectPtr<ICalComponent> component) {
    return runInSession<Outcome>([entity, &component](StoreSession& session, Outcome& outcome) {
        const GObjectPtr<ESource> source = session.defaultSource(entity);
        ECalClient* client = session.openDefault(source.get(), entity, outcome);
        if (!component)
            throw CalendarStoreError(QStringLiteral("the calendar holds dates from the year 1 to 3000 only"));
        GError* error = nullptr;
        gchar* uid = nullptr;
        if (!eds().e_cal_client_create_object_sync(client, component.get(), E_CAL_OPERATION_FLAG_NONE, &uid,
                                                   nullptr, &error))
            failWith(error);
        g_free(uid);
    });
}

Outcome createEvent(CalendarEventDTO event) {
    return create(CalendarEntity::events, EdsCalendarItems::newEvent(event, newUid()));
}

Outcome createTask(ReminderDTO reminder) {
    return create(CalendarEntity::reminders, EdsCalendarItems::newTask(reminder, newUid()));
}

QString notGrantedText(CalendarEntity entity) {
    return entity == CalendarEntity::events ? QStringLiteral("calendar access not granted")
                                            : QStringLiteral("reminders access not granted");
}

EdsCalendarProvider::Consent consentIn(const QJsonObject& file, const QString& key) {
    const QJsonValue value = file.value(key);
    if (!value.isBool())
        return EdsCalendarProvider::Consent::notAsked;
    return value.toBool() ? EdsCalendarProvider::Consent::given : EdsCalendarProvider::Consent::withdrawn;
}

void logSkipped(const QList<UnreadCalendarList>& skipped) {
    for (const UnreadCalendarList& list : skipped)
        rurezLog(QStringLiteral("calendar skipped"), list.name + QStringLiteral(": ") + list.reason);
}

} // namespace

EdsCalendarProvider::EdsCalendarProvider(const std::optional<QString>& dataDirectory, QObject* parent)
    : QObject(parent) {
    if (!dataDirectory)
        return;
    m_consentFile.emplace(*dataDirectory + u'/' + QString::fromLatin1(kConsentFileName));
    // Lenient: a key that is missing or not a boolean was never asked.
    const auto consent = m_consentFile->load<QJsonObject>([](const QJsonValue& value) {
        if (!value.isObject())
            throw DecodeError(QStringLiteral("expected an object"));
        return value.toObject();
    });
    if (consent) {
        m_events.consent = consentIn(*consent, kEventsKey);
        m_reminders.consent = consentIn(*consent, kRemindersKey);
    }
    for (CalendarEntity entity : {CalendarEntity::events, CalendarEntity::reminders}) {
        if (access(entity).consent == Consent::given)
            QCoro::connect(probeConsented(entity), this, [] {});
    }
}

QCoro::Task<void> EdsCalendarProvider::probeConsented(CalendarEntity entity) {
    QPointer<EdsCalendarProvider> self(this);
    const Outcome outcome = co_await onOwnThread(&probe, entity);
    // Another operation that ran meanwhile knows as much.
    if (self && !self->access(entity).opens)
        self->learn(entity, outcome.opened, outcome.error);
}

void EdsCalendarProvider::learn(CalendarEntity entity, bool opened, const std::optional<QString>& error) {
    Access& state = access(entity);
    state.opens = opened;
    state.problem = opened ? std::nullopt : std::optional<QString>(error.value_or(QString()));
}

EdsCalendarProvider::Access& EdsCalendarProvider::access(CalendarEntity entity) {
    return entity == CalendarEntity::events ? m_events : m_reminders;
}

const EdsCalendarProvider::Access& EdsCalendarProvider::access(CalendarEntity entity) const {
    return entity == CalendarEntity::events ? m_events : m_reminders;
}

PermissionState EdsCalendarProvider::authorizationStatus(CalendarEntity entity) const {
    const Access& state = access(entity);
    switch (state.consent) {
    case Consent::notAsked:
        return PermissionState::notRequested;
    case Consent::withdrawn:
        return PermissionState::denied;
    case Consent::given:
        break;
    }
    if (!state.opens)
        return PermissionState::checking;
    return *state.opens ? PermissionState::granted : PermissionState::denied;
}

void EdsCalendarProvider::requireConsent(CalendarEntity entity) const {
    if (access(entity).consent != Consent::given)
        throw CalendarStoreError(notGrantedText(entity));
}

void EdsCalendarProvider::persistConsent() const {
    if (!m_consentFile)
        return;
    QJsonObject consent;
    const std::pair<QString, Consent> kinds[] = {{kEventsKey, m_events.consent},
                                                 {kRemindersKey, m_reminders.consent}};
    for (const auto& [key, state] : kinds)
        if (state != Consent::notAsked)
            consent.insert(key, state == Consent::given);
    try {
        m_consentFile->writeBytes(encodeJsonDocument(consent));
    } catch (const Error& e) {
        rurezLog(QStringLiteral("failed to persist calendar access"), e.description());
    }
}

QCoro::Task<bool> EdsCalendarProvider::requestAccess(CalendarEntity entity) {
    QPointer<EdsCalendarProvider> self(this);
    if (access(entity).consent != Consent::given) {
        access(entity).consent = Consent::given;
        persistConsent();
    }
    const Outcome outcome = co_await onOwnThread(&probe, entity);
    if (outcome.error)
        rurezLog(QStringLiteral("calendar store access request failed"), *outcome.error);
    if (self)
        self->learn(entity, outcome.opened, outcome.error);
    co_return outcome.opened;
}

std::optional<QString> EdsCalendarProvider::unreachable(CalendarEntity entity) const {
    return access(entity).problem;
}

void EdsCalendarProvider::withdrawAccess(CalendarEntity entity) {
    if (access(entity).consent == Consent::withdrawn)
        return;
    access(entity).consent = Consent::withdrawn;
    persistConsent();
}

QCoro::Task<CalendarFetch<CalendarEventDTO>> EdsCalendarProvider::fetchEvents(QDateTime from, QDateTime to) {
    QPointer<EdsCalendarProvider> self(this);
    requireConsent(CalendarEntity::events);
    Fetched<CalendarEventDTO> fetched = co_await onOwnThread(&readEvents, from, to);
    if (self)
        self->learn(CalendarEntity::events, fetched.opened, fetched.error);
    logSkipped(fetched.fetch.unreadLists);
    if (fetched.error)
        throw CalendarStoreError(*fetched.error);
    co_return std::move(fetched.fetch);
}

QCoro::Task<CalendarFetch<ReminderDTO>> EdsCalendarProvider::fetchIncompleteReminders() {
    QPointer<EdsCalendarProvider> self(this);
    requireConsent(CalendarEntity::reminders);
    Fetched<ReminderDTO> fetched = co_await onOwnThread(&readOpenTasks);
    if (self)
        self->learn(CalendarEntity::reminders, fetched.opened, fetched.error);
    logSkipped(fetched.fetch.unreadLists);
    if (fetched.error)
        throw CalendarStoreError(*fetched.error);
    co_return std::move(fetched.fetch);
}

QCoro::Task<void> EdsCalendarProvider::saveEvent(CalendarEventDTO event) {
    QPointer<EdsCalendarProvider> self(this);
    requireConsent(CalendarEntity::events);
    const Outcome outcome = co_await onOwnThread(&createEvent, std::move(event));
    if (self)
        self->learn(CalendarEntity::events, outcome.opened, outcome.error);
    if (outcome.error)
        throw CalendarStoreError(*outcome.error);
}

QCoro::Task<void> EdsCalendarProvider::saveReminder(ReminderDTO reminder) {
    QPointer<EdsCalendarProvider> self(this);
    requireConsent(CalendarEntity::reminders);
    const Outcome outcome = co_await onOwnThread(&createTask, std::move(reminder));
    if (self)
        self->learn(CalendarEntity::reminders, outcome.opened, outcome.error);
    if (outcome.error)
        throw CalendarStoreError(*outcome.error);
}

} // namespace wobblefen
