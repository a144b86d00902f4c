#pragma once

#include "meetings/FrameSamplingPolicy.h"
#include "meetings/KeptFrame.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <optional>

class QImage;

namespace wobblefen {

// Keeps the captured meeting frames that show something new (see FrameSamplingPolicy) and returns
// each as a small JPEG. May be called from any thread; a mutex serialises the policy, while
// hashing, the hash callback and the JPEG encoding run outside it.
class FrameSampler {
public:
    static constexpr double kJpegMaxDimension = 768;
    static constexpr double kJpegQuality = 0.7;

    using HashHandler = std::function<void(quint64 hash, double seconds)>;
    // The JPEG of a kept frame, or nothing when it cannot be made.
    using JpegEncoder = std::function<std::optional<QByteArray>(const QImage& image)>;

    explicit FrameSampler(FrameSamplingPolicy policy = FrameSamplingPolicy(), JpegEncoder encoder = {});
    FrameSampler(const FrameSampler&) = delete;
    FrameSampler& operator=(const FrameSampler&) = delete;

    // Set once, before the first frame: receives every hash computed, on the calling thread.
    void setOnHash(HashHandler onHash) { m_onHash = std::move(onHash); }

    // The frame at `seconds` if kept and encoded. A kept frame whose JPEG fails is dropped, but its
    // place in the budget and its spacing stay used.
    std::optional<KeptFrame> process(const QImage& image, double seconds);

private:
    const JpegEncoder m_encoder;
    HashHandler m_onHash;
    QMutex m_lock;
    FrameSamplingPolicy m_policy;
};

} // namespace wobblefen
