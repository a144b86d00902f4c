#include "platform/linux/X11WindowStreaming.h"

#include "core/MonotonicClock.h"
#include "platform/linux/PulseApplicationAudio.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace wobblefen {

using namespace Qt::StringLiterals;

namespace {

// Audio goes out in blocks of this length, at wall-clock pace.
constexpr int kAudioBlockSamples = PulseApplicationAudio::kSampleRate / 10;
constexpr qint64 kAudioBlockMs = 100;
// Windows beyond this many are not listed.
constexpr std::uint32_t kMaxClients = 1024;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

template <typename T> Reply<T> take(T* reply, xcb_generic_error_t* error) {
    if (error) {
        std::free(error);
        std::free(reply);
        return nullptr;
    }
    return Reply<T>(reply);
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_generic_error_t* error = nullptr;
    const auto reply =
        take(xcb_intern_atom_reply(
                 connection, xcb_intern_atom(connection, 1, std::uint16_t(std::strlen(name)), name), &error),
             error);
    return reply ? reply->atom : XCB_NONE;
}

// One recording: the capture thread grabs frames and mixes audio until it is told to stop.
class X11WindowStream final : public WindowStreaming::Stream {
public:
    X11WindowStream(xcb_connection_t* connection, xcb_window_t window, QSize pixelSize, double frameInterval,
                    WindowStreaming::Handlers handlers, std::unique_ptr<PulseApplicationAudio> audio)
        : m_connection(connection), m_window(window), m_pixelSize(pixelSize), m_frameInterval(frameInterval),
          m_handlers(std::move(handlers)), m_audio(std::move(audio)) {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->setObjectName(u"rurez.meeting.capture"_s);
        m_thread->start();
    }

    ~X11WindowStream() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread->wait();
        m_audio.reset();
        xcb_disconnect(m_connection);
    }

private:
    void run() {
        const SystemMonotonicClock clock;
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 blocksSent = 0;
        qint64 nextFrameMs = 0;
        const qint64 frameMs = std::max<qint64>(qint64(m_frameInterval * 1000), 1);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                const qint64 nextAudioMs = (blocksSent + 1) * kAudioBlockMs;
                const qint64 wait =
                    std::max<qint64>(std::min(nextAudioMs, nextFrameMs) - elapsed.elapsed(), 0);
                m_wake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return m_stopping; });
                if (m_stopping)
                    return;
            }
            if (xcb_connection_has_error(m_connection)) {
                m_handlers.onError(u"lost the display connection"_s);
                return;
            }
            if (m_audio->isLost()) {
                m_handlers.onError(u"lost the sound server connection"_s);
                return;
            }
            const qint64 now = elapsed.elapsed();
            // Silence while nothing plays keeps the audio at the pace of the wall clock.
            while ((blocksSent + 1) * kAudioBlockMs <= now) {
                AudioSampleBuffer buffer{PulseApplicationAudio::kSampleRate, 1,
                                         AudioSampleBuffer::SampleFormat::float32,
                                         QByteArray(kAudioBlockSamples * int(sizeof(float)), '\0')};
                m_audio->mixInto(reinterpret_cast<float*>(buffer.data.data()), kAudioBlockSamples);
                m_handlers.onAudio(buffer);
                ++blocksSent;
            }
            if (now >= nextFrameMs) {
                nextFrameMs = now + frameMs;
                const double time = clock.now();
                QImage image = grab();
                if (!image.isNull())
                    m_handlers.onFrame(image, time);
            }
        }
    }

    // The window's picture, scaled down to the configured size; null when it cannot be grabbed.
    QImage grab() {
        xcb_generic_error_t* error = nullptr;
        const auto geometry = take(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), &error), error);
        if (!geometry || geometry->width == 0 || geometry->height == 0 || geometry->depth < 24)
            return QImage();
        error = nullptr;
        const auto reply =
            take(xcb_get_image_reply(m_connection,
                                     xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0,
                                                   geometry->width, geometry->height, ~0u),
                                     &error),
                 error);
        if (!reply)
            return QImage(); // unmapped or minimised
        const int width = geometry->width;
        const int height = geometry->height;
        const qsizetype length = xcb_get_image_data_length(reply.get());
        if (length < qsizetype(width) * height * 4)
            return QImage(); // not 32 bits per pixel
        // The server leaves the padding byte 0; Qt's 32-bit RGB wants it 0xff, or the picture
        // reads as transparent wherever it is drawn or converted.
        auto* pixels = reinterpret_cast<std::uint32_t*>(xcb_get_image_data(reply.get()));
        for (qsizetype i = 0, count = qsizetype(width) * height; i < count; ++i)
            pixels[i] |= 0xff000000u;
        const QImage view(reinterpret_cast<const uchar*>(pixels), width, height, width * 4,
                          QImage::Format_RGB32);
        if (width <= m_pixelSize.width() && height <= m_pixelSize.height())
            return view.copy();
        return view.scaled(m_pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    xcb_connection_t* const m_connection;
    const xcb_window_t m_window;
    const QSize m_pixelSize;
    const double m_frameInterval;
    const WindowStreaming::Handlers m_handlers;
    std::unique_ptr<PulseApplicationAudio> m_audio;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace

X11WindowStreaming::X11WindowStreaming(std::shared_ptr<X11Ewmh> ewmh)
    : m_ewmh(ewmh ? std::move(ewmh) : X11Ewmh::disconnected()),
      m_applications(m_ewmh, DesktopFileNames::fromEnvironment()) {}

std::optional<QList<xcb_window_t>> X11WindowStreaming::clientList(xcb_connection_t* connection,
                                                                  xcb_window_t root) {
    const xcb_atom_t atom = internAtom(connection, "_NET_CLIENT_LIST");
    if (atom == XCB_NONE)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    const auto reply = take(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, atom, XCB_ATOM_WINDOW, 0, kMaxClients), &error),
        error);
    if (!reply)
        return std::nullopt;
    if (reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return QList<xcb_window_t>(); // absent or wrongly typed: no windows
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return QList<xcb_window_t>(ids, ids + count);
}

std::optional<QList<WindowStreaming::Window>> X11WindowStreaming::listWindows() {
    if (!m_ewmh->isUsable())
        return std::nullopt;
    const auto clients = clientList(m_ewmh->connection(), m_ewmh->root());
    if (!clients)
        return std::nullopt;
    QList<Window> windows;
    for (const xcb_window_t id : *clients) {
        const auto appearance = m_ewmh->appearance(id);
        const auto area = m_ewmh->rootRect(id);
        if (!appearance || !area)
            continue; // gone meanwhile
        Window window;
        window.id = id;
        window.title = appearance->title;
        if (const auto application = m_applications.applicationOf(id)) {
            window.vovName = application->name;
            window.bundleIdentifier = application->bundleIdentifier;
        }
        window.width = area->width();
        window.height = area->height();
        windows.append(window);
    }
    return windows;
}

std::optional<QString> X11WindowStreaming::frontmostBundleID() {
    if (const auto frontmost = m_applications.frontmostVov())
        return frontmost->bundleIdentifier;
    return std::nullopt;
}

std::unique_ptr<WindowStreaming::Stream>
X11WindowStreaming::startStream(quint32 windowID, QSize pixelSize, double frameInterval, Handlers handlers) {
    // Without the X server there is no window to record.
    if (!m_ewmh->isUsable())
        throw WindowStreamError(u"the display cannot be reached"_s);
    std::optional<std::uint32_t> pid;
    std::optional<QString> windowClass;
    if (const auto identity = m_ewmh->identity(windowID)) {
        pid = identity->pid;
        windowClass = identity->wmClass;
    }
    auto audio = std::make_unique<PulseApplicationAudio>(pid, windowClass);
    audio->start();
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw WindowStreamError(u"the display cannot be reached"_s);
    }
    return std::make_unique<X11WindowStream>(connection, windowID, pixelSize, frameInterval,
                                             std::move(handlers), std::move(audio));
}

} // namespace wobblefen
