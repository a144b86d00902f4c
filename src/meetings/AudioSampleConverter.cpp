#include "meetings/AudioSampleConverter.h"

#include "ffmpeg/FFmpeg.h"

#include <cstring>
#include <limits>

namespace wobblefen {

void AudioSampleConverter::SwrFree::operator()(SwrContext* context) const {
    ff().swr_free(&context);
}

AudioSampleConverter::AudioSampleConverter() = default;
AudioSampleConverter::~AudioSampleConverter() = default;

AudioSampleConverter::Converter* AudioSampleConverter::converterFor(const AudioSampleBuffer& buffer) {
    const Key key{buffer.sampleRate, buffer.channelCount, buffer.format};
    if (const auto found = m_converters.find(key); found != m_converters.end())
        return &found->second;
    if (!FFmpeg::load())
        return nullptr;

    AVChannelLayout in{};
    AVChannelLayout out{};
    ff().av_channel_layout_default(&in, buffer.channelCount);
    ff().av_channel_layout_default(&out, 1);
    SwrContext* raw = nullptr;
    const AVSampleFormat inFormat =
        buffer.format == AudioSampleBuffer::SampleFormat::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    int status = ff().swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLT, kSampleRate, &in, inFormat,
                                          buffer.sampleRate, 0, nullptr);
    std::unique_ptr<SwrContext, SwrFree> context(raw);
    ff().av_channel_layout_uninit(&in);
    ff().av_channel_layout_uninit(&out);
    if (status < 0 || !context)
        return nullptr;
    // Downmix weights scaled so the mix never exceeds full scale: two equal channels give the
    // level of one, not 3 dB more.
    ff().av_opt_set_double(context.get(), "rematrix_maxval", 1.0, 0);
    if (ff().swr_init(context.get()) < 0)
        return nullptr;
    return &m_converters.emplace(key, Converter{std::move(context), false}).first->second;
}

std::optional<std::vector<float>> AudioSampleConverter::toWorkingFormat(const AudioSampleBuffer& buffer) {
    if (buffer.sampleRate < 1 || buffer.channelCount < 1)
        return std::nullopt;
    const qint64 frames = buffer.frameCount();
    if (frames < 1 || frames > std::numeric_limits<int>::max())
        return std::nullopt;

    if (buffer.sampleRate == kSampleRate && buffer.channelCount == 1 &&
        buffer.format == AudioSampleBuffer::SampleFormat::float32) {
        std::vector<float> samples(static_cast<size_t>(frames));
        std::memcpy(samples.data(), buffer.data.constData(), size_t(frames) * sizeof(float));
        return samples;
    }

    Converter* converter = converterFor(buffer);
    if (!converter)
        return std::nullopt;
    SwrContext* context = converter->context.get();
    const int capacity = ff().swr_get_out_samples(context, int(frames));
    if (capacity < 0)
        return std::nullopt;
    std::vector<float> samples(size_t(capacity) + 1);
    auto* output = reinterpret_cast<uint8_t*>(samples.data());
    const auto* input = reinterpret_cast<const uint8_t*>(buffer.data.constData());
    const int produced = ff().swr_convert(context, &output, capacity + 1, &input, int(frames));
    if (produced < 0)
        return std::nullopt;
    samples.resize(size_t(produced));
    if (!converter->started) {
        // The resampler's filter holds back a few milliseconds of every stream. Leading silence of
        // that length keeps the converted timeline as long as the captured one, so a recording's
        // windows do not depend on the capture's format.
        converter->started = true;
        const auto latency = qint64(ff().swr_get_delay(context, kSampleRate));
        if (latency > 0)
            samples.insert(samples.begin(), size_t(latency), 0.0f);
    }
    return samples;
}

} // namespace wobblefen
