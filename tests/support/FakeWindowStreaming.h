#pragma once

#include "platform/WindowStreaming.h"

#include <QList>

#include <memory>
#include <optional>

namespace wobblefen::test {

// Window streaming driven by the test: it sets the windows and the frontmost application, and
// plays frames, audio and errors into the running stream as if from the capture thread.
class FakeWindowStreaming final : public WindowStreaming {
public:
    struct Started {
        quint32 windowID = 0;
        QSize pixelSize;
        double frameInterval = 0;
    };

    std::optional<QList<Window>> windows = QList<Window>();
    std::optional<QString> frontmost;
    // When set, startStream throws it.
    std::optional<QString> startFailure;

    std::optional<QList<Window>> listWindows() override {
        ++listCount;
        return windows;
    }
    std::optional<QString> frontmostBundleID() override { return frontmost; }
    std::unique_ptr<Stream> startStream(quint32 windowID, QSize pixelSize, double frameInterval,
                                        Handlers handlers) override {
        if (startFailure)
            throw WindowStreamError(*startFailure);
        started.append(Started{windowID, pixelSize, frameInterval});
        auto state = std::make_shared<Live>(Live{std::move(handlers), true});
        m_live = state;
        return std::make_unique<FakeStream>(state);
    }

    bool isStreaming() const { return m_live && m_live->running; }
    void playFrame(const QImage& image, double time) {
        if (isStreaming())
            m_live->handlers.onFrame(image, time);
    }
    void playAudio(const AudioSampleBuffer& buffer) {
        if (isStreaming())
            m_live->handlers.onAudio(buffer);
    }
    void playError(const QString& message) {
        if (isStreaming())
            m_live->handlers.onError(message);
    }

    static Window window(quint32 id, QString bundleID, double width = 1280, double height = 720,
                         std::optional<QString> title = QStringLiteral("Meeting")) {
        return Window{id, std::move(title), bundleID, bundleID, width, height};
    }

    QList<Started> started;
    int listCount = 0;

private:
    struct Live {
        Handlers handlers;
        bool running = false;
    };
    struct FakeStream final : Stream {
        explicit FakeStream(std::shared_ptr<Live> live) : live(std::move(live)) {}
        ~FakeStream() override { live->running = false; }
        std::shared_ptr<Live> live;
    };
    std::shared_ptr<Live> m_live;
};

} // namespace wobblefen::test
