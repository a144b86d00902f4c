// The chunker's M4A writer: FFmpeg's AAC encoder and its "ipod" muxer writing into memory.
#include "meetings/AudioChunker.h"

#include "ffmpeg/FFmpeg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace wobblefen {

namespace {

using EncodeError = AudioChunker::EncodeError;

[[noreturn]] void fail(int status) {
    throw EncodeError::audioFile(status);
}

void check(int status) {
    if (status < 0)
        fail(status);
}

// The growable in-memory file the muxer writes into; seekable, so the muxer can go back and write
// the exact sizes and duration.
struct MemoryFile {
    QByteArray bytes;
    qint64 position = 0;

    static int write(void* opaque, uint8_t* data, int size) {
        auto* file = static_cast<MemoryFile*>(opaque);
        if (size < 0)
            return AVERROR(EINVAL);
        if (file->position > file->bytes.size())
            file->bytes.append(QByteArray(file->position - file->bytes.size(), '\0'));
        const qint64 end = file->position + size;
        if (end > file->bytes.size())
            file->bytes.resize(end);
        std::memcpy(file->bytes.data() + file->position, data, size_t(size));
        file->position = end;
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* file = static_cast<MemoryFile*>(opaque);
        qint64 target = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return file->bytes.size();
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = file->position + offset;
            break;
        case SEEK_END:
            target = file->bytes.size() + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0)
            return AVERROR(EINVAL);
        file->position = target;
        return target;
    }
};

struct FormatFree {
    void operator()(AVFormatContext* context) const { ff().avformat_free_context(context); }
};
struct IOFree {
    void operator()(AVIOContext* context) const {
        ff().av_freep(&context->buffer);
        ff().avio_context_free(&context);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { ff().avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { ff().av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { ff().av_packet_free(&packet); }
};

constexpr int kIOBufferSize = 64 * 1024;
constexpr int kBitRate = 32000;

// Sends one frame (nothing: drain) and writes every packet the encoder has ready.
void encode(AVCodecContext* codec, AVFrame* frame, AVFormatContext* format, AVStream* stream,
            AVPacket* packet) {
    check(ff().avcodec_send_frame(codec, frame));
    for (;;) {
        const int status = ff().avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        check(status);
        ff().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        check(ff().av_interleaved_write_frame(format, packet));
    }
}

// FFmpeg writes its own notices to stderr; failures reach our log through the error codes instead.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { ff().av_log_set_level(AV_LOG_ERROR); });
}

} // namespace

QByteArray AudioChunker::encodeM4A(std::span<const float> samples, int sampleRate) {
    if (samples.empty())
        throw EncodeError::noFrames();
    if (sampleRate < 1)
        fail(AVERROR(EINVAL));

    if (!FFmpeg::load())
        fail(AVERROR_ENCODER_NOT_FOUND);
    quietLibraries();
    const AVCodec* aac = ff().avcodec_find_encoder_by_name("aac");
    if (!aac)
        fail(AVERROR_ENCODER_NOT_FOUND);

    // Declared first so it outlives the contexts that write into it.
    MemoryFile file;

    AVFormatContext* rawFormat = nullptr;
    check(ff().avformat_alloc_output_context2(&rawFormat, nullptr, "ipod", "chunk.m4a"));
    const std::unique_ptr<AVFormatContext, FormatFree> format(rawFormat);
    if (!format)
        fail(AVERROR(ENOMEM));

    auto* ioBuffer = static_cast<unsigned char*>(ff().av_malloc(kIOBufferSize));
    if (!ioBuffer)
        fail(AVERROR(ENOMEM));
    const std::unique_ptr<AVIOContext, IOFree> io(ff().avio_alloc_context(
        ioBuffer, kIOBufferSize, 1, &file, nullptr, &MemoryFile::write, &MemoryFile::seek));
    if (!io) {
        ff().av_free(ioBuffer);
        fail(AVERROR(ENOMEM));
    }
    format->pb = io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* stream = ff().avformat_new_stream(format.get(), nullptr);
    if (!stream)
        fail(AVERROR(ENOMEM));

    const std::unique_ptr<AVCodecContext, CodecFree> codec(ff().avcodec_alloc_context3(aac));
    if (!codec)
        fail(AVERROR(ENOMEM));
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = sampleRate;
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    check(ff().av_channel_layout_copy(&codec->ch_layout, &mono));
    codec->bit_rate = kBitRate;
    codec->time_base = AVRational{1, sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(ff().avcodec_open2(codec.get(), aac, nullptr));
    check(ff().avcodec_parameters_from_context(stream->codecpar, codec.get()));
    stream->time_base = codec->time_base;
    check(ff().avformat_write_header(format.get(), nullptr));

    const std::unique_ptr<AVFrame, FrameFree> frame(ff().av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFree> packet(ff().av_packet_alloc());
    if (!frame || !packet)
        fail(AVERROR(ENOMEM));
    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    frame->format = codec->sample_fmt;
    frame->sample_rate = sampleRate;
    frame->nb_samples = frameSize;
    check(ff().av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout));
    check(ff().av_frame_get_buffer(frame.get(), 0));

    for (size_t offset = 0; offset < samples.size(); offset += size_t(frameSize)) {
        const size_t count = std::min(samples.size() - offset, size_t(frameSize));
        check(ff().av_frame_make_writable(frame.get()));
        std::memcpy(frame->data[0], samples.data() + offset, count * sizeof(float));
        frame->nb_samples = int(count); // a shorter last frame is allowed by the encoder
        frame->pts = qint64(offset);
        encode(codec.get(), frame.get(), format.get(), stream, packet.get());
    }
    encode(codec.get(), nullptr, format.get(), stream, packet.get());
    check(ff().av_write_trailer(format.get()));
    return file.bytes;
}

} // namespace wobblefen
