#pragma once

#include <canberra.h>
#include <pulse/pulseaudio.h>

namespace wobblefen {

// The sound libraries: PulseAudio (meeting capture) and libcanberra (event sounds). With what they
// pull in (libsndfile and its codecs, Vorbis, FLAC, Opus…) they are a fifth of the app's libraries,
// yet a resting pet plays no sound and records nothing: so they are opened on first use, not linked.
#define WOBBLEFEN_PULSE_FUNCTIONS(X)                                                                         \
    X(pa_context_connect)                                                                                    \
    X(pa_context_disconnect)                                                                                 \
    X(pa_context_errno)                                                                                      \
    X(pa_context_get_sink_info_by_index)                                                                     \
    X(pa_context_get_sink_input_info)                                                                        \
    X(pa_context_get_sink_input_info_list)                                                                   \
    X(pa_context_get_state)                                                                                  \
    X(pa_context_new)                                                                                        \
    X(pa_context_set_state_callback)                                                                         \
    X(pa_context_set_subscribe_callback)                                                                     \
    X(pa_context_subscribe)                                                                                  \
    X(pa_context_unref)                                                                                      \
    X(pa_operation_unref)                                                                                    \
    X(pa_proplist_gets)                                                                                      \
    X(pa_stream_connect_record)                                                                              \
    X(pa_stream_disconnect)                                                                                  \
    X(pa_stream_drop)                                                                                        \
    X(pa_stream_get_state)                                                                                   \
    X(pa_stream_new)                                                                                         \
    X(pa_stream_peek)                                                                                        \
    X(pa_stream_readable_size)                                                                               \
    X(pa_stream_set_monitor_stream)                                                                          \
    X(pa_stream_set_read_callback)                                                                           \
    X(pa_stream_set_state_callback)                                                                          \
    X(pa_stream_unref)                                                                                       \
    X(pa_strerror)                                                                                           \
    X(pa_threaded_mainloop_free)                                                                             \
    X(pa_threaded_mainloop_get_api)                                                                          \
    X(pa_threaded_mainloop_lock)                                                                             \
    X(pa_threaded_mainloop_new)                                                                              \
    X(pa_threaded_mainloop_signal)                                                                           \
    X(pa_threaded_mainloop_start)                                                                            \
    X(pa_threaded_mainloop_stop)                                                                             \
    X(pa_threaded_mainloop_unlock)                                                                           \
    X(pa_threaded_mainloop_wait)

#define WOBBLEFEN_CANBERRA_FUNCTIONS(X)                                                                      \
    X(ca_context_change_props)                                                                               \
    X(ca_context_create)                                                                                     \
    X(ca_context_destroy)                                                                                    \
    X(ca_context_open)                                                                                       \
    X(ca_context_play)

// One pointer per function, named as the function; load() opens the library once, from any
// thread, and keeps it for the life of the process; null when it or one function is missing.
struct PulseLibrary {
#define WOBBLEFEN_SOUND_POINTER(name) decltype(&::name) name = nullptr;
    WOBBLEFEN_PULSE_FUNCTIONS(WOBBLEFEN_SOUND_POINTER)
    static const PulseLibrary* load();
};

struct CanberraLibrary {
    WOBBLEFEN_CANBERRA_FUNCTIONS(WOBBLEFEN_SOUND_POINTER)
#undef WOBBLEFEN_SOUND_POINTER
    static const CanberraLibrary* load();
};

// The functions, once load() has found them.
inline const PulseLibrary& pulse() {
    return *PulseLibrary::load();
}

inline const CanberraLibrary& canberra() {
    return *CanberraLibrary::load();
}

} // namespace wobblefen
