#pragma once

#include <QMutex>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>

struct pa_context;
struct pa_proplist;
struct pa_sink_info;
struct pa_sink_input_info;
struct pa_stream;
struct pa_threaded_mainloop;

namespace wobblefen {

// Listens to what one application plays, through PulseAudio (also PipeWire's pulse server): each
// of its playback streams (sink inputs whose process is the window's or a descendant of it, as
// browsers play from child processes, else whose binary is named like its window class) is read
// by a monitor stream at 16 kHz mono float, and streams that start later are followed. This
// process's own streams never match. PulseAudio calls back on its own thread; `mix` runs on the
// capture thread; one mutex guards the followed streams and their samples.
class PulseApplicationAudio {
public:
    static constexpr int kSampleRate = 16000;
    // Samples a stream may hold before its oldest are dropped (the reader has fallen behind).
    static constexpr std::size_t kMaxBacklog = kSampleRate * 2;

    PulseApplicationAudio(std::optional<std::uint32_t> pid, std::optional<QString> windowClass);
    ~PulseApplicationAudio();
    PulseApplicationAudio(const PulseApplicationAudio&) = delete;
    PulseApplicationAudio& operator=(const PulseApplicationAudio&) = delete;

    // Connects and starts following; throws WindowStreamError when the sound server cannot be
    // reached.
    void start();
    // Adds the next `count` samples of every followed stream into `out` (which the caller zeroes);
    // a stream with fewer adds what it has.
    void mixInto(float* out, int count);
    // The connection to the sound server broke.
    bool isLost() const { return m_lost.load(); }
    int followedCount() const;

    // Whether `pid` is `ancestor` or one of its descendants, by /proc.
    static bool isSelfOrDescendant(pid_t pid, pid_t ancestor);
    // The parent of a process from its /proc/<pid>/stat line; nothing when unreadable.
    static std::optional<pid_t> parentFromStat(const QByteArray& stat);

private:
    struct Followed {
        PulseApplicationAudio* owner = nullptr;
        std::uint32_t sinkInput = 0;
        pa_stream* stream = nullptr;
        std::deque<float> samples;
    };
    struct SinkLookup {
        PulseApplicationAudio* owner;
        std::uint32_t sinkInput;
    };

    bool matches(const pa_proplist* properties) const;
    void follow(std::uint32_t sinkInput, std::uint32_t monitorSource);
    void unfollow(std::uint32_t sinkInput);

    static void contextState(pa_context* context, void* self);
    static void subscription(pa_context* context, int type, std::uint32_t index, void* self);
    static void sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* lookup);
    static void streamRead(pa_stream* stream, std::size_t bytes, void* followed);
    static void streamState(pa_stream* stream, void* followed);

    const std::optional<std::uint32_t> m_pid;
    const std::optional<QString> m_windowClass;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false; // under the main loop's lock
    std::atomic<bool> m_lost{false};

    // Sink lookups waiting for their answer; touched on the main loop's thread only.
    std::list<std::unique_ptr<SinkLookup>> m_lookups;

    mutable QMutex m_lock;
    std::map<std::uint32_t, std::unique_ptr<Followed>> m_followed;
};

} // namespace wobblefen
