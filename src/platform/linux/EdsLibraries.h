#pragma once

#include <libecal/libecal.h>

namespace wobblefen {

// The Evolution Data Server functions the calendar store calls. Its libraries and the fifty behind
// them (GIO, libsoup, NSS, Kerberos, SQLite…) cost a resting pet megabytes and its start-up tens of
// milliseconds, yet only a calendar tick or a confirmed event needs them: so they are opened on
// first use, not linked.
#define WOBBLEFEN_EDS_FUNCTIONS(X)                                                                           \
    X(e_cal_client_connect_sync)                                                                             \
    X(e_cal_client_create_object_sync)                                                                       \
    X(e_cal_client_generate_instances_sync)                                                                  \
    X(e_cal_client_get_object_list_sync)                                                                     \
    X(e_cal_client_get_timezone_sync)                                                                        \
    X(e_cal_client_set_default_timezone)                                                                     \
    X(e_source_equal)                                                                                        \
    X(e_source_get_display_name)                                                                             \
    X(e_source_registry_list_enabled)                                                                        \
    X(e_source_registry_new_sync)                                                                            \
    X(e_source_registry_ref_default_calendar)                                                                \
    X(e_source_registry_ref_default_task_list)                                                               \
    X(e_util_generate_uid)                                                                                   \
    X(g_object_unref)                                                                                        \
    X(i_cal_component_get_description)                                                                       \
    X(i_cal_component_get_due)                                                                               \
    X(i_cal_component_get_first_property)                                                                    \
    X(i_cal_component_get_recurrenceid)                                                                      \
    X(i_cal_component_get_status)                                                                            \
    X(i_cal_component_get_summary)                                                                           \
    X(i_cal_component_get_uid)                                                                               \
    X(i_cal_component_new_vevent)                                                                            \
    X(i_cal_component_new_vtodo)                                                                             \
    X(i_cal_component_set_description)                                                                       \
    X(i_cal_component_set_due)                                                                               \
    X(i_cal_component_set_summary)                                                                           \
    X(i_cal_component_set_uid)                                                                               \
    X(i_cal_component_take_property)                                                                         \
    X(i_cal_parameter_get_tzid)                                                                              \
    X(i_cal_property_get_first_parameter)                                                                    \
    X(i_cal_property_new_from_string)                                                                        \
    X(i_cal_time_as_ical_string)                                                                             \
    X(i_cal_time_get_date)                                                                                   \
    X(i_cal_time_get_time)                                                                                   \
    X(i_cal_time_get_timezone)                                                                               \
    X(i_cal_time_is_date)                                                                                    \
    X(i_cal_time_is_null_time)                                                                               \
    X(i_cal_time_is_utc)                                                                                     \
    X(i_cal_time_new_null_time)                                                                              \
    X(i_cal_time_set_date)                                                                                   \
    X(i_cal_time_set_time)                                                                                   \
    X(i_cal_time_set_timezone)                                                                               \
    X(i_cal_timezone_get_builtin_timezone)                                                                   \
    X(i_cal_timezone_get_utc_offset_of_utc_time)                                                             \
    X(i_cal_timezone_get_utc_timezone)

// One pointer per function, named as the function.
struct EdsLibraries {
#define WOBBLEFEN_EDS_POINTER(name) decltype(&::name) name = nullptr;
    WOBBLEFEN_EDS_FUNCTIONS(WOBBLEFEN_EDS_POINTER)
#undef WOBBLEFEN_EDS_POINTER

    // The libraries, opened once on first call from any thread and kept for the life of the
    // process; null when one of them or one function is missing.
    static const EdsLibraries* load();
};

// The functions, once load() has found them.
inline const EdsLibraries& eds() {
    return *EdsLibraries::load();
}

} // namespace wobblefen
