#include "platform/linux/GlibTypes.h"

#include "core/RuntimeLibraries.h"

#include <glib-object.h>

#include <mutex>

namespace wobblefen {

namespace {

// What the keyring's first read registers (measured on GLib 2.74), all of which the calendar
// store's first connection registers too.
constexpr const char* kSharedTypes[] = {
    "g_async_initable_get_type",
    "g_async_result_get_type",
    "g_buffered_input_stream_get_type",
    "g_bus_type_get_type",
    "g_cancellable_get_type",
    "g_credentials_get_type",
    "g_data_input_stream_get_type",
    "g_data_output_stream_get_type",
    "g_data_stream_byte_order_get_type",
    "g_data_stream_newline_type_get_type",
    "g_datagram_based_get_type",
    "g_dbus_auth_observer_get_type",
    "g_dbus_capability_flags_get_type",
    "g_dbus_connection_flags_get_type",
    "g_dbus_connection_get_type",
    "g_dbus_interface_get_type",
    "g_dbus_interface_info_get_type",
    "g_dbus_message_get_type",
    "g_dbus_method_invocation_get_type",
    "g_dbus_proxy_flags_get_type",
    "g_dbus_proxy_get_type",
    "g_file_descriptor_based_get_type",
    "g_filter_input_stream_get_type",
    "g_filter_output_stream_get_type",
    "g_inet_socket_address_get_type",
    "g_initable_get_type",
    "g_input_stream_get_type",
    "g_memory_input_stream_get_type",
    "g_output_stream_get_type",
    "g_pollable_input_stream_get_type",
    "g_pollable_output_stream_get_type",
    "g_proxy_address_get_type",
    "g_proxy_resolver_get_type",
    "g_seekable_get_type",
    "g_simple_async_result_get_type",
    "g_socket_address_enumerator_get_type",
    "g_socket_address_get_type",
    "g_socket_client_event_get_type",
    "g_socket_client_get_type",
    "g_socket_connectable_get_type",
    "g_socket_connection_get_type",
    "g_socket_control_message_get_type",
    "g_socket_family_get_type",
    "g_socket_get_type",
    "g_socket_protocol_get_type",
    "g_socket_type_get_type",
    "g_task_get_type",
    "g_tcp_connection_get_type",
    "g_tls_certificate_flags_get_type",
    "g_unix_connection_get_type",
    "g_unix_credentials_message_get_type",
    "g_unix_socket_address_get_type",
    "g_unix_socket_address_type_get_type",
};

} // namespace

void registerSharedGlibTypes() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Both libraries load GIO themselves a moment later; it stays loaded.
        static const RuntimeLibraries gio({{QStringLiteral(WOBBLEFEN_GIO_SONAME)}});
        for (const char* getType : kSharedTypes) {
            // A GIO without one of them has nothing of it to register.
            if (const QFunctionPointer function = gio.resolve(getType))
                reinterpret_cast<GType (*)()>(function)();
        }
    });
}

} // namespace wobblefen
