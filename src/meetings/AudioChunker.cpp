#include "meetings/AudioChunker.h"

#include "core/Log.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace wobblefen {

QString AudioChunker::EncodeError::description() const {
    switch (m_kind) {
    case Kind::audioFile:
        return QStringLiteral("audioFile(%1)").arg(m_status);
    case Kind::noFrames:
        return QStringLiteral("noFrames");
    }
    return QString();
}

AudioChunker::AudioChunker(ChunkPlanner planner, ChunkHandler onChunk, Encoder encoder)
    : m_onChunk(std::move(onChunk)), m_encoder(std::move(encoder)), m_planner(std::move(planner)) {}

float AudioChunker::rms(std::span<const float> samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * double(s);
    return float(std::sqrt(sum / double(samples.size())));
}

void AudioChunker::append(const AudioSampleBuffer& buffer) {
    const std::optional<std::vector<float>> converted = m_converter.toWorkingFormat(buffer);
    if (!converted) {
        rurezLog(QStringLiteral("note-taker: dropped an audio buffer (unsupported format)"));
        return;
    }
    if (m_onLevel)
        m_onLevel(rms(*converted));

    std::vector<WindowCopy> copies;
    {
        QMutexLocker locker(&m_lock);
        if (m_paused)
            return;
        m_samples.insert(m_samples.end(), converted->begin(), converted->end());
        const qint64 total = m_baseSampleOffset + qint64(m_samples.size());
        // Copies are taken before pruning, so every window keeps its own samples.
        for (const ChunkWindow& window : m_planner.advance(double(total) / kWorkingSampleRate))
            copies.push_back({window, copyOf(window)});
        prune();
    }
    deliver(std::move(copies));
}

void AudioChunker::setPaused(bool paused) {
    QMutexLocker locker(&m_lock);
    m_paused = paused;
}

void AudioChunker::finish() {
    std::vector<WindowCopy> copies;
    {
        QMutexLocker locker(&m_lock);
        const qint64 total = m_baseSampleOffset + qint64(m_samples.size());
        for (const ChunkWindow& window : m_planner.finish(double(total) / kWorkingSampleRate))
            copies.push_back({window, copyOf(window)});
    }
    deliver(std::move(copies));
}

std::vector<float> AudioChunker::copyOf(const ChunkWindow& window) const {
    const auto buffered = qint64(m_samples.size());
    const qint64 lo =
        std::max(qint64(window.startSeconds * kWorkingSampleRate) - m_baseSampleOffset, qint64(0));
    const auto count = qint64((window.endSeconds - window.startSeconds) * kWorkingSampleRate);
    const qint64 hi = std::min(lo + count, buffered);
    if (hi <= lo)
        return {};
    return std::vector<float>(m_samples.begin() + lo, m_samples.begin() + hi);
}

void AudioChunker::prune() {
    const auto buffered = qint64(m_samples.size());
    const qint64 drop =
        std::clamp(qint64(m_planner.prunableBeforeSeconds() * kWorkingSampleRate) - m_baseSampleOffset,
                   qint64(0), buffered);
    if (drop <= 0)
        return;
    m_samples.erase(m_samples.begin(), m_samples.begin() + drop);
    m_baseSampleOffset += drop;
}

void AudioChunker::deliver(std::vector<WindowCopy> copies) const {
    for (WindowCopy& copy : copies) {
        AudioChunk chunk{copy.window.index, copy.window.startSeconds, copy.window.endSeconds, {}};
        const QString index = QString::number(copy.window.index);
        if (copy.samples.empty()) {
            rurezLog(QStringLiteral("note-taker: chunk ") + index + QStringLiteral(" had no audio"));
        } else {
            try {
                chunk.m4aData = m_encoder(copy.samples, kWorkingSampleRate);
            } catch (const Error& e) {
                rurezLog(QStringLiteral("note-taker: chunk ") + index + QStringLiteral(" encode failed: ") +
                         e.description());
            } catch (const std::exception& e) {
                rurezLog(QStringLiteral("note-taker: chunk ") + index + QStringLiteral(" encode failed: ") +
                         QString::fromUtf8(e.what()));
            }
            // The window's samples are no longer needed once encoded.
            std::vector<float>().swap(copy.samples);
        }
        m_onChunk(chunk);
    }
}

} // namespace wobblefen
