#include "platform/linux/PulseApplicationAudio.h"

#include "platform/WindowStreaming.h"

#include "platform/linux/SoundLibraries.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// About 100 ms per read, so samples arrive steadily rather than in bursts.
constexpr std::uint32_t kFragmentBytes = PulseApplicationAudio::kSampleRate / 10 * sizeof(float);
// Process trees deeper than this are not followed.
constexpr int kMaxAncestry = 64;

} // namespace

PulseApplicationAudio::PulseApplicationAudio(std::optional<std::uint32_t> pid,
                                             std::optional<QString> windowClass)
    : m_pid(pid), m_windowClass(std::move(windowClass)) {}

PulseApplicationAudio::~PulseApplicationAudio() {
    if (!m_loop)
        return;
    pulse().pa_threaded_mainloop_lock(m_loop);
    {
        QMutexLocker locker(&m_lock);
        for (auto& [index, followed] : m_followed) {
            pulse().pa_stream_set_read_callback(followed->stream, nullptr, nullptr);
            pulse().pa_stream_set_state_callback(followed->stream, nullptr, nullptr);
            pulse().pa_stream_disconnect(followed->stream);
            pulse().pa_stream_unref(followed->stream);
        }
        m_followed.clear();
    }
    if (m_context) {
        pulse().pa_context_set_state_callback(m_context, nullptr, nullptr);
        pulse().pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pulse().pa_context_disconnect(m_context);
        pulse().pa_context_unref(m_context);
        m_context = nullptr;
    }
    pulse().pa_threaded_mainloop_unlock(m_loop);
    pulse().pa_threaded_mainloop_stop(m_loop);
    pulse().pa_threaded_mainloop_free(m_loop);
}

void PulseApplicationAudio::start() {
    if (!PulseLibrary::load())
        throw WindowStreamError(u"the sound server cannot be reached: libpulse is not installed"_s);
    m_loop = pulse().pa_threaded_mainloop_new();
    if (!m_loop)
        throw WindowStreamError(u"the sound server cannot be reached"_s);
    m_context =
        pulse().pa_context_new(pulse().pa_threaded_mainloop_get_api(m_loop), "Wobblefen meeting capture");
    if (!m_context)
        throw WindowStreamError(u"the sound server cannot be reached"_s);
    pulse().pa_context_set_state_callback(m_context, &PulseApplicationAudio::contextState, this);
    if (pulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw WindowStreamError(u"the sound server cannot be reached: "_s +
                                QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context))));
    pulse().pa_threaded_mainloop_lock(m_loop);
    if (pulse().pa_threaded_mainloop_start(m_loop) < 0) {
        pulse().pa_threaded_mainloop_unlock(m_loop);
        throw WindowStreamError(u"the sound server cannot be reached"_s);
    }
    for (;;) {
        const pa_context_state_t state = pulse().pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const QString reason =
                QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(m_context)));
            pulse().pa_threaded_mainloop_unlock(m_loop);
            throw WindowStreamError(u"the sound server cannot be reached: "_s + reason);
        }
        pulse().pa_threaded_mainloop_wait(m_loop);
    }
    m_ready = true;
    pulse().pa_context_set_subscribe_callback(
        m_context,
        [](pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
            subscription(context, int(type), index, self);
        },
        this);
    pulse().pa_operation_unref(
        pulse().pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    pulse().pa_operation_unref(
        pulse().pa_context_get_sink_input_info_list(m_context, &PulseApplicationAudio::sinkInputInfo, this));
    pulse().pa_threaded_mainloop_unlock(m_loop);
}

void PulseApplicationAudio::contextState(pa_context* context, void* self) {
    auto* audio = static_cast<PulseApplicationAudio*>(self);
    if (audio->m_ready && !PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(context)))
        audio->m_lost = true;
    pulse().pa_threaded_mainloop_signal(audio->m_loop, 0);
}

void PulseApplicationAudio::subscription(pa_context* context, int type, std::uint32_t index, void* self) {
    auto* audio = static_cast<PulseApplicationAudio*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        return;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        audio->unfollow(index);
    else
        pulse().pa_operation_unref(pulse().pa_context_get_sink_input_info(
            context, index, &PulseApplicationAudio::sinkInputInfo, self));
}

void PulseApplicationAudio::sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                                          void* self) {
    auto* audio = static_cast<PulseApplicationAudio*>(self);
    if (eol != 0 || !info)
        return;
    {
        QMutexLocker locker(&audio->m_lock);
        if (audio->m_followed.count(info->index))
            return;
    }
    if (!audio->matches(info->proplist))
        return;
    // The monitor stream records from the monitor of the sink the stream plays to. A lookup that
    // never answers (the connection went) is freed with the object.
    auto lookup = std::make_unique<SinkLookup>(SinkLookup{audio, info->index});
    pa_operation* operation = pulse().pa_context_get_sink_info_by_index(
        context, info->sink, &PulseApplicationAudio::sinkInfo, lookup.get());
    if (operation) {
        pulse().pa_operation_unref(operation);
        audio->m_lookups.push_back(std::move(lookup));
    }
}

void PulseApplicationAudio::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* lookup = static_cast<SinkLookup*>(data);
    PulseApplicationAudio* const owner = lookup->owner;
    if (eol == 0 && info) {
        owner->follow(lookup->sinkInput, info->monitor_source);
        return; // one more call ends the list
    }
    owner->m_lookups.remove_if([lookup](const std::unique_ptr<SinkLookup>& l) { return l.get() == lookup; });
}

bool PulseApplicationAudio::matches(const pa_proplist* properties) const {
    const char* pidText = pulse().pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    bool ok = false;
    const long pid = pidText ? QByteArray(pidText).toLong(&ok) : 0;
    if (ok && pid == long(getpid()))
        return false; // our own sounds stay out
    if (ok && pid > 0 && m_pid && isSelfOrDescendant(pid_t(pid), pid_t(*m_pid)))
        return true;
    const char* binary = pulse().pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    return binary && m_windowClass && !m_windowClass->isEmpty() &&
           QString::fromUtf8(binary).compare(*m_windowClass, Qt::CaseInsensitive) == 0;
}

void PulseApplicationAudio::follow(std::uint32_t sinkInput, std::uint32_t monitorSource) {
    {
        QMutexLocker locker(&m_lock);
        if (m_followed.count(sinkInput))
            return;
    }
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, std::uint32_t(kSampleRate), 1};
    pa_stream* stream = pulse().pa_stream_new(m_context, "Wobblefen meeting audio", &format, nullptr);
    if (!stream)
        return;
    auto followed = std::make_unique<Followed>();
    followed->owner = this;
    followed->sinkInput = sinkInput;
    followed->stream = stream;
    if (pulse().pa_stream_set_monitor_stream(stream, sinkInput) < 0) {
        pulse().pa_stream_unref(stream);
        return;
    }
    pulse().pa_stream_set_read_callback(stream, &PulseApplicationAudio::streamRead, followed.get());
    pulse().pa_stream_set_state_callback(stream, &PulseApplicationAudio::streamState, followed.get());
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = kFragmentBytes;
    char source[16];
    std::snprintf(source, sizeof source, "%u", monitorSource);
    if (pulse().pa_stream_connect_record(stream, source, &attributes,
                                         pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) <
        0) {
        pulse().pa_stream_set_read_callback(stream, nullptr, nullptr);
        pulse().pa_stream_set_state_callback(stream, nullptr, nullptr);
        pulse().pa_stream_unref(stream);
        return;
    }
    QMutexLocker locker(&m_lock);
    m_followed.emplace(sinkInput, std::move(followed));
}

void PulseApplicationAudio::unfollow(std::uint32_t sinkInput) {
    std::unique_ptr<Followed> gone;
    {
        QMutexLocker locker(&m_lock);
        const auto found = m_followed.find(sinkInput);
        if (found == m_followed.end())
            return;
        gone = std::move(found->second);
        m_followed.erase(found);
    }
    pulse().pa_stream_set_read_callback(gone->stream, nullptr, nullptr);
    pulse().pa_stream_set_state_callback(gone->stream, nullptr, nullptr);
    pulse().pa_stream_disconnect(gone->stream);
    pulse().pa_stream_unref(gone->stream);
}

void PulseApplicationAudio::streamRead(pa_stream* stream, std::size_t, void* data) {
    auto* followed = static_cast<Followed*>(data);
    while (pulse().pa_stream_readable_size(stream) > 0) {
        const void* bytes = nullptr;
        std::size_t length = 0;
        if (pulse().pa_stream_peek(stream, &bytes, &length) < 0 || length == 0)
            break;
        {
            QMutexLocker locker(&followed->owner->m_lock);
            const std::size_t count = length / sizeof(float);
            if (bytes) {
                const auto* samples = static_cast<const float*>(bytes);
                followed->samples.insert(followed->samples.end(), samples, samples + count);
            } else {
                followed->samples.insert(followed->samples.end(), count, 0.0f); // a hole
            }
            if (followed->samples.size() > kMaxBacklog)
                followed->samples.erase(followed->samples.begin(),
                                        followed->samples.begin() +
                                            std::ptrdiff_t(followed->samples.size() - kMaxBacklog));
        }
        pulse().pa_stream_drop(stream);
    }
}

void PulseApplicationAudio::streamState(pa_stream* stream, void* data) {
    auto* followed = static_cast<Followed*>(data);
    const pa_stream_state_t state = pulse().pa_stream_get_state(stream);
    // The played stream ended (its sink input went): forget the monitor.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        followed->owner->unfollow(followed->sinkInput);
}

void PulseApplicationAudio::mixInto(float* out, int count) {
    QMutexLocker locker(&m_lock);
    for (auto& [index, followed] : m_followed) {
        const int available = int(std::min<std::size_t>(followed->samples.size(), std::size_t(count)));
        for (int i = 0; i < available; ++i)
            out[i] += followed->samples[std::size_t(i)];
        followed->samples.erase(followed->samples.begin(), followed->samples.begin() + available);
    }
    for (int i = 0; i < count; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

int PulseApplicationAudio::followedCount() const {
    QMutexLocker locker(&m_lock);
    return int(m_followed.size());
}

std::optional<pid_t> PulseApplicationAudio::parentFromStat(const QByteArray& stat) {
    // "pid (comm) state ppid …"; the name may hold spaces and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const long parent = fields[1].toLong(&ok);
    if (!ok || parent < 0)
        return std::nullopt;
    return pid_t(parent);
}

bool PulseApplicationAudio::isSelfOrDescendant(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < kMaxAncestry && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const std::optional<pid_t> parent = parentFromStat(stat.read(4096));
        if (!parent)
            return false;
        pid = *parent;
    }
    return pid == ancestor;
}

} // namespace wobblefen
