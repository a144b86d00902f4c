#pragma once

#include "core/Error.h"
#include "platform/AudioSampleBuffer.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// A window stream that could not be started, or that broke; the text says why.
class WindowStreamError final : public Error {
public:
    explicit WindowStreamError(QString text) : m_text(std::move(text)) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// Records one application window: its picture as frames and the sound its application plays.
// Listing and starting run on the GUI thread; a running stream delivers on its own capture thread.
class WindowStreaming {
public:
    // One top-level window that could be recorded.
    struct Window {
        quint32 id = 0;
        std::optional<QString> title;
        QString vovName; // the application's name; empty when unknown
        std::optional<QString> bundleIdentifier;
        double width = 0; // logical size
        double height = 0;
    };

    // Called on the capture thread, one at a time and never after the stream is destroyed.
    struct Handlers {
        // A complete frame and the monotonic time (seconds) it was taken at. A grab that fails
        // (window unmapped or minimised) delivers nothing.
        std::function<void(const QImage& image, double time)> onFrame;
        // The application's sound, 16 kHz mono float, in blocks that keep wall-clock pace
        // (silence while it plays nothing).
        std::function<void(const AudioSampleBuffer& buffer)> onAudio;
        // The stream broke (a lost display or sound server connection); nothing follows.
        std::function<void(const QString& message)> onError;
    };

    // A running stream; destroying it stops delivery and joins its threads.
    class Stream {
    public:
        virtual ~Stream() = default;
    };

    virtual ~WindowStreaming() = default;

    // The recordable windows in stacking order; nothing when they cannot be listed.
    virtual std::optional<QList<Window>> listWindows() = 0;
    // The identifier of the frontmost application, when known.
    virtual std::optional<QString> frontmostBundleID() = 0;
    // Starts recording the window at most every `frameInterval` seconds, frames scaled down to at
    // most `pixelSize`. Throws WindowStreamError.
    virtual std::unique_ptr<Stream> startStream(quint32 windowID, QSize pixelSize, double frameInterval,
                                                Handlers handlers) = 0;
};

// Where no window can be recorded (not on X11): no windows, and no stream starts.
class NullWindowStreaming final : public WindowStreaming {
public:
    std::optional<QList<Window>> listWindows() override { return QList<Window>(); }
    std::optional<QString> frontmostBundleID() override { return std::nullopt; }
    std::unique_ptr<Stream> startStream(quint32, QSize, double, Handlers) override {
        throw WindowStreamError(QStringLiteral("window recording is not available on this display"));
    }
};

} // namespace wobblefen
