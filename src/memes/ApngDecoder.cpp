#include "memes/ApngDecoder.h"

#include <QFile>
#include <QImageReader>

#include "ffmpeg/FFmpeg.h"

#include <cstdio>
#include <memory>

namespace wobblefen {

namespace {

// FFmpeg reads the file through these, so it never opens a path by itself.
int readFile(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<QFile*>(opaque);
    const qint64 n = file->read(reinterpret_cast<char*>(buffer), size);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    return int(n);
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<QFile*>(opaque);
    if (whence == AVSEEK_SIZE)
        return file->size();
    qint64 target = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        target += file->pos();
        break;
    case SEEK_END:
        target += file->size();
        break;
    default:
        return -1;
    }
    return file->seek(target) ? target : -1;
}

struct IOContextDeleter {
    void operator()(AVIOContext* io) const {
        if (io) {
            ff().av_freep(&io->buffer);
            ff().avio_context_free(&io);
        }
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { ff().avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { ff().avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { ff().av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { ff().av_frame_free(&frame); }
};
struct ScaleDeleter {
    void operator()(SwsContext* scale) const { ff().sws_freeContext(scale); }
};

int64_t frameDurationTicks(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 2, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

// Straight BGRA in memory is QImage's ARGB32 on a little-endian machine.
constexpr AVPixelFormat kArgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;

class Decoder {
public:
    Decoder(const QString& path, int maxFrames, std::function<QImage(QImage)> prepareFrame)
        : m_file(path), m_maxFrames(maxFrames), m_prepareFrame(std::move(prepareFrame)) {}

    std::optional<ApngDecoder::Frames> run() {
        if (!open())
            return std::nullopt;
        const std::unique_ptr<AVPacket, PacketDeleter> packet(ff().av_packet_alloc());
        if (!packet)
            return std::nullopt;
        while (m_frames.images.size() < m_maxFrames) {
            const int read = ff().av_read_frame(m_format.get(), packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0)
                return std::nullopt;
            const bool ours = packet->stream_index == m_stream->index;
            const int sent = ours ? ff().avcodec_send_packet(m_codec.get(), packet.get()) : 0;
            ff().av_packet_unref(packet.get());
            if (sent < 0 || !receiveFrames())
                return std::nullopt;
        }
        if (m_frames.images.size() < m_maxFrames) {
            if (ff().avcodec_send_packet(m_codec.get(), nullptr) < 0 || !receiveFrames())
                return std::nullopt;
        }
        if (m_frames.images.isEmpty())
            return std::nullopt;
        return std::move(m_frames);
    }

private:
    bool open() {
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        constexpr int kBufferSize = 16 * 1024;
        auto* buffer = static_cast<unsigned char*>(ff().av_malloc(kBufferSize));
        if (!buffer)
            return false;
        m_io.reset(ff().avio_alloc_context(buffer, kBufferSize, 0, &m_file, &readFile, nullptr, &seekFile));
        if (!m_io) {
            ff().av_free(buffer);
            return false;
        }
        AVFormatContext* format = ff().avformat_alloc_context();
        if (!format)
            return false;
        format->pb = m_io.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The demuxer's defaults stretch short frames to 1/15 s; take the file's delays as they
        // are, and 0.1 s where a frame has none.
        AVDictionary* options = nullptr;
        ff().av_dict_set(&options, "max_fps", "0", 0);
        ff().av_dict_set(&options, "default_fps", "10", 0);
        const int opened =
            ff().avformat_open_input(&format, nullptr, ff().av_find_input_format("apng"), &options);
        ff().av_dict_free(&options);
        if (opened < 0)
            return false; // avformat_open_input frees the context on failure
        m_format.reset(format);

        for (unsigned i = 0; i < m_format->nb_streams && !m_stream; ++i) {
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                m_stream = m_format->streams[i];
        }
        if (!m_stream)
            return false;
        const AVCodecParameters* parameters = m_stream->codecpar;
        // The same bound as every other image: a declared size beyond the allocation limit is
        // refused before anything is allocated for it.
        if (!withinLimit(parameters->width, parameters->height))
            return false;
        const AVCodec* codec = ff().avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return false;
        m_codec.reset(ff().avcodec_alloc_context3(codec));
        if (!m_codec || ff().avcodec_parameters_to_context(m_codec.get(), parameters) < 0)
            return false;
        m_codec->thread_count = 1;
        m_codec->pkt_timebase = m_stream->time_base;
        if (ff().avcodec_open2(m_codec.get(), codec, nullptr) < 0)
            return false;
        m_frame.reset(ff().av_frame_alloc());
        return m_frame != nullptr;
    }

    static bool withinLimit(int width, int height) {
        const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
        return width > 0 && height > 0 && (limit <= 0 || qint64(width) * height * 4 <= limit);
    }

    bool receiveFrames() {
        while (m_frames.images.size() < m_maxFrames) {
            const int received = ff().avcodec_receive_frame(m_codec.get(), m_frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            QImage image = convert(m_frame.get());
            const int64_t ticks = frameDurationTicks(m_frame.get());
            ff().av_frame_unref(m_frame.get());
            if (image.isNull())
                return false;
            m_frames.images.append(m_prepareFrame(std::move(image)));
            m_frames.delaysMs.append(ticks > 0 ? ticks * av_q2d(m_stream->time_base) * 1000.0 : 0.0);
        }
        return true;
    }

    QImage convert(const AVFrame* frame) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        if (!withinLimit(frame->width, frame->height))
            return {};
        m_scale.reset(ff().sws_getCachedContext(m_scale.release(), frame->width, frame->height, format,
                                                frame->width, frame->height, kArgb32, SWS_POINT, nullptr,
                                                nullptr, nullptr));
        if (!m_scale)
            return {};
        QImage image(frame->width, frame->height, QImage::Format_ARGB32);
        if (image.isNull())
            return {};
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        if (ff().sws_scale(m_scale.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) !=
            frame->height)
            return {};
        return image;
    }

    QFile m_file;
    int m_maxFrames;
    std::function<QImage(QImage)> m_prepareFrame;
    std::unique_ptr<AVIOContext, IOContextDeleter> m_io;
    std::unique_ptr<AVFormatContext, FormatDeleter> m_format;
    AVStream* m_stream = nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> m_codec;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<SwsContext, ScaleDeleter> m_scale;
    ApngDecoder::Frames m_frames;
};

} // namespace

bool ApngDecoder::isApng(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray kSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    if (file.read(8) != kSignature)
        return false;
    const qint64 size = file.size();
    // Only the chunks before the image data are walked; their headers are read, their data skipped.
    for (int chunks = 0; chunks < 4096; ++chunks) {
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return false;
        const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
        const quint32 length =
            quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3];
        const QByteArray type = header.mid(4, 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
        const qint64 next = file.pos() + qint64(length) + 4;
        if (next > size || !file.seek(next))
            return false;
    }
    return false;
}

std::optional<ApngDecoder::Frames> ApngDecoder::decode(const QString& path, int maxFrames,
                                                       std::function<QImage(QImage)> prepareFrame) {
    if (!FFmpeg::load())
        return std::nullopt;
    return Decoder(path, maxFrames, std::move(prepareFrame)).run();
}

} // namespace wobblefen
