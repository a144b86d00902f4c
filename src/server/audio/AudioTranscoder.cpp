#include "server/audio/AudioTranscoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace wobblefen::server {

namespace {

using Kind = AudioTranscodeError::Kind;

constexpr int kIOBufferSize = 64 * 1024;
constexpr int kBitRate = 32000;
// Speech needs no more; the encoder takes it at a low bit rate.
constexpr int kFallbackSampleRate = 16000;

QString ffmpegText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

[[noreturn]] void fail(Kind kind, const QString& what, int status = 0) {
    throw AudioTranscodeError(kind, status ? what + QStringLiteral(": ") + ffmpegText(status) : what);
}

// A read-only, seekable view of the M4A bytes (its index may sit at the end).
struct MemoryInput {
    const QByteArray* bytes = nullptr;
    qint64 position = 0;

    static int read(void* opaque, uint8_t* data, int size) {
        auto* input = static_cast<MemoryInput*>(opaque);
        const qint64 left = input->bytes->size() - input->position;
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(qMin<qint64>(left, size));
        std::memcpy(data, input->bytes->constData() + input->position, size_t(count));
        input->position += count;
        return count;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* input = static_cast<MemoryInput*>(opaque);
        qint64 target = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return input->bytes->size();
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = input->position + offset;
            break;
        case SEEK_END:
            target = input->bytes->size() + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0 || target > input->bytes->size())
            return AVERROR(EINVAL);
        input->position = target;
        return target;
    }
};

struct InputFree {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IOFree {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFree {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// Damaged uploads are expected here; they reach the log as one refusal, not as FFmpeg's notices.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

bool supportsRate(const AVCodec* codec, int rate) {
    if (!codec->supported_samplerates)
        return true;
    for (const int* r = codec->supported_samplerates; *r; ++r) {
        if (*r == rate)
            return true;
    }
    return false;
}

// The encoder's side: mono float frames of the encoder's size in, MP3 frames appended to `out`.
class Mp3Writer {
public:
    Mp3Writer(const AVCodec* codec, int sampleRate) {
        m_codec.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_codec || !m_frame || !m_packet)
            fail(Kind::undecodable, QStringLiteral("out of memory"));
        m_codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_codec->sample_rate = sampleRate;
        const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        av_channel_layout_copy(&m_codec->ch_layout, &mono);
        m_codec->bit_rate = kBitRate;
        m_codec->time_base = AVRational{1, sampleRate};
        if (const int status = avcodec_open2(m_codec.get(), codec, nullptr); status < 0)
            fail(Kind::encoderMissing, QStringLiteral("the MP3 encoder did not start"), status);
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, frameSize()));
        if (!m_fifo)
            fail(Kind::undecodable, QStringLiteral("out of memory"));
    }

    int frameSize() const { return m_codec->frame_size > 0 ? m_codec->frame_size : 1152; }

    void add(float* samples, int count) {
        void* planes[1] = {samples};
        if (av_audio_fifo_write(m_fifo.get(), planes, count) < count)
            fail(Kind::undecodable, QStringLiteral("out of memory"));
        while (av_audio_fifo_size(m_fifo.get()) >= frameSize())
            encodeFromFifo(frameSize());
    }

    QByteArray finish() {
        // The last frame is filled up with silence to the encoder's size.
        if (const int left = av_audio_fifo_size(m_fifo.get()); left > 0)
            encodeFromFifo(left);
        encode(nullptr);
        return m_out;
    }

private:
    void encodeFromFifo(int count) {
        m_frame->nb_samples = frameSize();
        m_frame->format = AV_SAMPLE_FMT_FLTP;
        m_frame->sample_rate = m_codec->sample_rate;
        av_channel_layout_copy(&m_frame->ch_layout, &m_codec->ch_layout);
        if (!m_frame->data[0]) {
            if (const int status = av_frame_get_buffer(m_frame.get(), 0); status < 0)
                fail(Kind::undecodable, QStringLiteral("out of memory"), status);
        }
        if (const int status = av_frame_make_writable(m_frame.get()); status < 0)
            fail(Kind::undecodable, QStringLiteral("out of memory"), status);
        auto* plane = reinterpret_cast<float*>(m_frame->data[0]);
        void* planes[1] = {plane};
        av_audio_fifo_read(m_fifo.get(), planes, count);
        std::fill(plane + count, plane + frameSize(), 0.0f);
        m_frame->pts = m_samples;
        m_samples += frameSize();
        encode(m_frame.get());
    }

    void encode(AVFrame* frame) {
        if (const int status = avcodec_send_frame(m_codec.get(), frame); status < 0)
            fail(Kind::undecodable, QStringLiteral("the MP3 encoder failed"), status);
        for (;;) {
            const int status = avcodec_receive_packet(m_codec.get(), m_packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0)
                fail(Kind::undecodable, QStringLiteral("the MP3 encoder failed"), status);
            m_out.append(reinterpret_cast<const char*>(m_packet->data), m_packet->size);
            av_packet_unref(m_packet.get());
        }
    }

    std::unique_ptr<AVCodecContext, CodecFree> m_codec;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::unique_ptr<AVAudioFifo, FifoFree> m_fifo;
    qint64 m_samples = 0;
    QByteArray m_out;
};

} // namespace

bool AudioTranscoder::isAvailable() {
    return avcodec_find_encoder_by_name("libmp3lame") != nullptr;
}

AudioTranscoder::Mp3Audio AudioTranscoder::m4aToMp3(const QByteArray& m4a, double maxSeconds) {
    quietLibraries();
    const AVCodec* mp3 = avcodec_find_encoder_by_name("libmp3lame");
    if (!mp3)
        fail(Kind::encoderMissing, QStringLiteral("this FFmpeg has no libmp3lame encoder"));
    if (m4a.isEmpty())
        fail(Kind::undecodable, QStringLiteral("the audio is empty"));

    // Declared first so it outlives the contexts that read from it.
    MemoryInput input{&m4a, 0};
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!ioBuffer)
        fail(Kind::undecodable, QStringLiteral("out of memory"));
    const std::unique_ptr<AVIOContext, IOFree> io(avio_alloc_context(
        ioBuffer, kIOBufferSize, 0, &input, &MemoryInput::read, nullptr, &MemoryInput::seek));
    if (!io) {
        av_free(ioBuffer);
        fail(Kind::undecodable, QStringLiteral("out of memory"));
    }
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (!rawFormat)
        fail(Kind::undecodable, QStringLiteral("out of memory"));
    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only the MP4 family is read: nothing else is probed for.
    const AVInputFormat* mp4 = av_find_input_format("mov");
    if (const int status = avformat_open_input(&rawFormat, nullptr, mp4, nullptr); status < 0)
        fail(Kind::undecodable, QStringLiteral("the audio is not an M4A file"), status); // frees rawFormat
    const std::unique_ptr<AVFormatContext, InputFree> format(rawFormat);
    if (const int status = avformat_find_stream_info(format.get(), nullptr); status < 0)
        fail(Kind::undecodable, QStringLiteral("the M4A file cannot be read"), status);

    const AVCodec* decoderCodec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
    if (streamIndex < 0 || !decoderCodec)
        fail(Kind::undecodable, QStringLiteral("the M4A file has no audio FFmpeg can decode"));
    const std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(decoderCodec));
    if (!decoder)
        fail(Kind::undecodable, QStringLiteral("out of memory"));
    if (const int status =
            avcodec_parameters_to_context(decoder.get(), format->streams[streamIndex]->codecpar);
        status < 0)
        fail(Kind::undecodable, QStringLiteral("the audio cannot be decoded"), status);
    if (const int status = avcodec_open2(decoder.get(), decoderCodec, nullptr); status < 0)
        fail(Kind::undecodable, QStringLiteral("the audio cannot be decoded"), status);
    if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
        fail(Kind::undecodable, QStringLiteral("the audio has no sample rate or channels"));

    const int outRate = supportsRate(mp3, decoder->sample_rate) ? decoder->sample_rate : kFallbackSampleRate;
    Mp3Writer writer(mp3, outRate);

    SwrContext* rawResampler = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (const int status =
            swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_FLTP, outRate, &decoder->ch_layout,
                                decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        status < 0)
        fail(Kind::undecodable, QStringLiteral("the audio cannot be converted"), status);
    const std::unique_ptr<SwrContext, ResamplerFree> resampler(rawResampler);
    if (const int status = swr_init(resampler.get()); status < 0)
        fail(Kind::undecodable, QStringLiteral("the audio cannot be converted"), status);

    const qint64 maxSamples = qint64(maxSeconds * outRate);
    qint64 converted = 0;
    std::vector<float> buffer;
    // Resamples one decoded frame (nothing: what the resampler still holds) and hands it on.
    const auto convert = [&](const AVFrame* frame) {
        const int inSamples = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(resampler.get(), inSamples);
        if (room < 0)
            fail(Kind::undecodable, QStringLiteral("the audio cannot be converted"), room);
        buffer.resize(size_t(qMax(room, 1)));
        float* planes[1] = {buffer.data()};
        const int count =
            swr_convert(resampler.get(), reinterpret_cast<uint8_t**>(planes), room,
                        frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
        if (count < 0)
            fail(Kind::undecodable, QStringLiteral("the audio cannot be converted"), count);
        converted += count;
        if (converted > maxSamples)
            fail(Kind::tooLong, QStringLiteral("the audio is longer than it was said to be"));
        if (count > 0)
            writer.add(buffer.data(), count);
    };

    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!packet || !frame)
        fail(Kind::undecodable, QStringLiteral("out of memory"));
    bool decodedAny = false;
    const auto drainDecoder = [&] {
        for (;;) {
            const int status = avcodec_receive_frame(decoder.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            if (status < 0)
                fail(Kind::undecodable, QStringLiteral("the audio cannot be decoded"), status);
            decodedAny = true;
            convert(frame.get());
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int status = av_read_frame(format.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0)
            fail(Kind::undecodable, QStringLiteral("the M4A file is damaged"), status);
        if (packet->stream_index == streamIndex) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                fail(Kind::undecodable, QStringLiteral("the audio cannot be decoded"), sent);
            drainDecoder();
        } else {
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drainDecoder();
    if (!decodedAny)
        fail(Kind::undecodable, QStringLiteral("the M4A file holds no audio"));
    convert(nullptr);
    return Mp3Audio{writer.finish(), double(converted) / outRate};
}

} // namespace wobblefen::server
