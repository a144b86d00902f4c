#include "meetings/FrameSampler.h"

#include "meetings/FrameHash.h"
#include "situation/JpegData.h"

#include <QImage>
#include <QMutexLocker>

namespace wobblefen {

FrameSampler::FrameSampler(FrameSamplingPolicy policy, JpegEncoder encoder)
    : m_encoder(encoder ? std::move(encoder) : JpegEncoder([](const QImage& image) {
          return jpegData(image, kJpegMaxDimension, kJpegQuality);
      })),
      m_policy(std::move(policy)) {}

std::optional<KeptFrame> FrameSampler::process(const QImage& image, double seconds) {
    const std::optional<quint64> hash = FrameHash::dHash(image);
    if (!hash)
        return std::nullopt;
    if (m_onHash)
        m_onHash(*hash, seconds);
    {
        QMutexLocker locker(&m_lock);
        if (!m_policy.shouldKeep(seconds, *hash))
            return std::nullopt;
    }
    std::optional<QByteArray> jpeg = m_encoder(image);
    if (!jpeg)
        return std::nullopt;
    return KeptFrame{seconds, std::move(*jpeg)};
}

} // namespace wobblefen
