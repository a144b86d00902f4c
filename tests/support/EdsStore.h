#pragma once

// The desktop's Evolution Data Server store as another calendar program sees it, for the tests that
// run against the real daemon (the eds wrapper); they link libecal themselves.
#include "platform/CalendarEntity.h"
#include "platform/linux/EdsCalendarItems.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <string_view>

namespace wobblefen::test {

using EdsCalendarItems::GObjectPtr;

// A backend name the calendar daemon has no module for.
inline constexpr auto kMissingBackend = "no-such-backend";

// Sets up and inspects the store directly, as another calendar program would.
class EdsStore {
public:
    EdsStore() {
        GError* error = nullptr;
        m_registry.reset(e_source_registry_new_sync(nullptr, &error));
        if (!m_registry)
            ADD_FAILURE() << (error ? error->message : "no registry");
        g_clear_error(&error);
    }

    ESourceRegistry* registry() const { return m_registry.get(); }

    GObjectPtr<ESource> defaultSource(CalendarEntity entity) const {
        return GObjectPtr<ESource>(entity == CalendarEntity::events
                                       ? e_source_registry_ref_default_calendar(registry())
                                       : e_source_registry_ref_default_task_list(registry()));
    }

    GObjectPtr<ECalClient> open(ESource* source, CalendarEntity entity) const {
        GError* error = nullptr;
        EClient* client =
            e_cal_client_connect_sync(source,
                                      entity == CalendarEntity::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS
                                                                       : E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                      guint32(-1), nullptr, &error);
        if (!client)
            ADD_FAILURE() << (error ? error->message : "no client");
        g_clear_error(&error);
        return GObjectPtr<ECalClient>(client ? E_CAL_CLIENT(client) : nullptr);
    }

    void add(CalendarEntity entity, const char* ical, ESource* into = nullptr) const {
        const GObjectPtr<ESource> fallback = defaultSource(entity);
        const auto client = open(into ? into : fallback.get(), entity);
        GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(ical));
        GError* error = nullptr;
        if (!e_cal_client_create_object_sync(client.get(), component.get(), E_CAL_OPERATION_FLAG_NONE,
                                             nullptr, nullptr, &error))
            ADD_FAILURE() << (error ? error->message : "not created");
        g_clear_error(&error);
    }

    // Replaces the component of the same UID in the default calendar or task list.
    void modify(CalendarEntity entity, const char* ical) const {
        const GObjectPtr<ESource> source = defaultSource(entity);
        const auto client = open(source.get(), entity);
        GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(ical));
        GError* error = nullptr;
        if (!e_cal_client_modify_object_sync(client.get(), component.get(), E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
            ADD_FAILURE() << (error ? error->message : "not modified");
        g_clear_error(&error);
    }

    // Removes the component of that UID from the default calendar or task list, or from `from`.
    void remove(CalendarEntity entity, const char* uid, ESource* from = nullptr) const {
        const GObjectPtr<ESource> fallback = defaultSource(entity);
        const auto client = open(from ? from : fallback.get(), entity);
        GError* error = nullptr;
        if (!e_cal_client_remove_object_sync(client.get(), uid, nullptr, E_CAL_OBJ_MOD_ALL,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, &error))
            ADD_FAILURE() << (error ? error->message : "not removed");
        g_clear_error(&error);
    }

    // Every component of the default calendar or task list, as iCalendar text.
    QStringList stored(CalendarEntity entity, ESource* of = nullptr) const {
        const GObjectPtr<ESource> fallback = defaultSource(entity);
        const auto client = open(of ? of : fallback.get(), entity);
        GSList* components = nullptr;
        e_cal_client_get_object_list_sync(client.get(), "#t", &components, nullptr, nullptr);
        QStringList texts;
        for (GSList* item = components; item; item = item->next) {
            gchar* text = i_cal_component_as_ical_string(I_CAL_COMPONENT(item->data));
            texts << QString::fromUtf8(text);
            g_free(text);
        }
        g_slist_free_full(components, g_object_unref);
        return texts;
    }

    // A new calendar or task list, enabled, by display name: local, or of another backend (with the
    // address of its server when it has one).
    GObjectPtr<ESource> addSource(const char* name, CalendarEntity entity, const char* backend = "local",
                                  const char* server = nullptr) const {
        GError* error = nullptr;
        GObjectPtr<ESource> source(e_source_new(nullptr, nullptr, &error));
        e_source_set_parent(source.get(), "local-stub");
        e_source_set_display_name(source.get(), name);
        auto* extension = e_source_get_extension(source.get(), entity == CalendarEntity::events
                                                                   ? E_SOURCE_EXTENSION_CALENDAR
                                                                   : E_SOURCE_EXTENSION_TASK_LIST);
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(extension), backend);
        if (server) {
            GUri* uri = g_uri_parse(server, G_URI_FLAGS_NONE, nullptr);
            e_source_webdav_set_uri(
                E_SOURCE_WEBDAV(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_WEBDAV_BACKEND)),
                uri);
            g_uri_unref(uri);
        }
        if (!e_source_registry_commit_source_sync(registry(), source.get(), nullptr, &error))
            ADD_FAILURE() << (error ? error->message : "not committed");
        g_clear_error(&error);
        // The calendar daemon learns of a new source a moment after the registry has it.
        if (std::string_view(backend) != kMissingBackend)
            waitUntilOpens(source.get(), entity);
        return source;
    }

    // Points a calendar or task list at another backend, as when the module that served it is gone.
    void setBackend(ESource* scratch, CalendarEntity entity, const char* backend) const {
        GObjectPtr<ESource> source(e_source_registry_ref_source(registry(), e_source_get_uid(scratch)));
        ASSERT_TRUE(source);
        auto* extension = e_source_get_extension(source.get(), entity == CalendarEntity::events
                                                                   ? E_SOURCE_EXTENSION_CALENDAR
                                                                   : E_SOURCE_EXTENSION_TASK_LIST);
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(extension), backend);
        GError* error = nullptr;
        if (!e_source_write_sync(source.get(), nullptr, &error))
            ADD_FAILURE() << (error ? error->message : "not written");
        g_clear_error(&error);
        if (std::string_view(backend) != kMissingBackend)
            waitUntilOpens(source.get(), entity);
    }

private:
    void waitUntilOpens(ESource* source, CalendarEntity entity) const {
        QDeadlineTimer deadline(5000);
        QString last;
        while (!deadline.hasExpired()) {
            GError* error = nullptr;
            EClient* client =
                e_cal_client_connect_sync(source,
                                          entity == CalendarEntity::events ? E_CAL_CLIENT_SOURCE_TYPE_EVENTS
                                                                           : E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                          guint32(-1), nullptr, &error);
            if (client) {
                g_object_unref(client);
                return;
            }
            last = QString::fromUtf8(error ? error->message : "");
            g_clear_error(&error);
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the new source never opened: " << last.toStdString();
    }

    GObjectPtr<ESourceRegistry> m_registry;
};

} // namespace wobblefen::test
