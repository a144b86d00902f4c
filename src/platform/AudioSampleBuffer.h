#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace wobblefen {

// One buffer of captured audio as the capture hands it over: interleaved samples of one format.
struct AudioSampleBuffer {
    enum class SampleFormat { float32, int16 };

    int sampleRate = 0;
    int channelCount = 0;
    SampleFormat format = SampleFormat::float32;
    QByteArray data; // interleaved, native byte order; a trailing partial frame is ignored

    int bytesPerSample() const { return format == SampleFormat::int16 ? 2 : 4; }
    qint64 frameCount() const {
        return channelCount > 0 ? data.size() / (qint64(channelCount) * bytesPerSample()) : 0;
    }
};

} // namespace wobblefen
