#pragma once

#include "platform/AudioSampleBuffer.h"

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

struct SwrContext;

namespace wobblefen {

// Converts captured buffers to the chunker's working format, 16 kHz mono float. A buffer already
// in that format is copied; any other goes through libswresample, one converter kept per source
// format so the resampler's filter runs on across buffers. Not thread-safe: one caller at a time.
class AudioSampleConverter {
public:
    static constexpr int kSampleRate = 16000;

    AudioSampleConverter();
    ~AudioSampleConverter();
    AudioSampleConverter(const AudioSampleConverter&) = delete;
    AudioSampleConverter& operator=(const AudioSampleConverter&) = delete;

    // Nothing for a buffer without frames, with a rate or channel count below 1, or in a layout the
    // resampler refuses.
    std::optional<std::vector<float>> toWorkingFormat(const AudioSampleBuffer& buffer);

private:
    struct SwrFree {
        void operator()(SwrContext* context) const;
    };
    struct Converter {
        std::unique_ptr<SwrContext, SwrFree> context;
        bool started = false;
    };
    using Key = std::tuple<int, int, AudioSampleBuffer::SampleFormat>;

    Converter* converterFor(const AudioSampleBuffer& buffer);

    std::map<Key, Converter> m_converters;
};

} // namespace wobblefen
