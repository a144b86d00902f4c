#pragma once

#include "core/Error.h"
#include "meetings/AudioChunk.h"
#include "meetings/AudioSampleConverter.h"
#include "meetings/ChunkPlanner.h"
#include "platform/AudioSampleBuffer.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <span>
#include <vector>

namespace wobblefen {

// Turns a recording's audio stream into overlapping encoded windows. Every buffer is converted to
// 16 kHz mono float, its loudness reported, and its samples buffered; each window the planner
// completes is cut out, encoded as M4A and handed to `onChunk`.
//
// Threads: `append` runs on the capture thread, one buffer at a time; `setPaused` and `finish` may
// come from another thread at the same time. One mutex guards the plan, the samples and the paused
// flag; conversion, encoding and both callbacks run outside it, so a callback may call back in.
class AudioChunker {
public:
    static constexpr int kWorkingSampleRate = 16000;

    class EncodeError final : public Error {
    public:
        enum class Kind { audioFile, noFrames };
        // `status` is the FFmpeg error code of the failing step.
        static EncodeError audioFile(int status) { return EncodeError(Kind::audioFile, status); }
        static EncodeError noFrames() { return EncodeError(Kind::noFrames, 0); }

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        // The form log lines carry: "audioFile(-22)", "noFrames".
        QString description() const override;

    private:
        EncodeError(Kind kind, int status) : m_kind(kind), m_status(status) {}
        Kind m_kind;
        int m_status;
    };

    using ChunkHandler = std::function<void(const AudioChunk&)>;
    using LevelHandler = std::function<void(float)>;
    // Encodes one window's samples; throws EncodeError.
    using Encoder = std::function<QByteArray(std::span<const float> samples, int sampleRate)>;

    AudioChunker(ChunkPlanner planner, ChunkHandler onChunk, Encoder encoder = &AudioChunker::encodeM4A);
    AudioChunker(const AudioChunker&) = delete;
    AudioChunker& operator=(const AudioChunker&) = delete;

    // Set once, before the first append: receives the loudness of every accepted buffer, paused
    // or not, on the appending thread.
    void setOnLevel(LevelHandler onLevel) { m_onLevel = std::move(onLevel); }

    void append(const AudioSampleBuffer& buffer);
    // While paused, incoming samples are dropped, so paused stretches vanish from the timeline.
    void setPaused(bool paused);
    // Delivers the remaining windows; called once, after the capture has stopped.
    void finish();

    // Root mean square; 0 for no samples.
    static float rms(std::span<const float> samples);
    // Mono float samples as an M4A file (AAC, 32 kbit/s requested) in memory. Throws EncodeError.
    static QByteArray encodeM4A(std::span<const float> samples, int sampleRate);

private:
    struct WindowCopy {
        ChunkWindow window;
        std::vector<float> samples;
    };

    // Under m_lock.
    std::vector<float> copyOf(const ChunkWindow& window) const;
    void prune();
    // Outside m_lock.
    void deliver(std::vector<WindowCopy> copies) const;

    const ChunkHandler m_onChunk;
    const Encoder m_encoder;
    LevelHandler m_onLevel;
    AudioSampleConverter m_converter; // used by append only (one thread)

    mutable QMutex m_lock;
    ChunkPlanner m_planner;
    std::vector<float> m_samples;
    qint64 m_baseSampleOffset = 0; // recording sample number of m_samples[0]
    bool m_paused = false;
};

} // namespace wobblefen
