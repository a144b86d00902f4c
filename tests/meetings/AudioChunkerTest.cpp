#include "meetings/AudioChunker.h"

#include "support/LogCapture.h"

#include "MeetingsPrinters.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>

using namespace wobblefen;
using namespace wobblefen::test;

namespace {

constexpr int kRate = AudioChunker::kWorkingSampleRate;
constexpr qint64 kLabelSpan = 1 << 24; // labels stay exact in a float

// 16 kHz mono float samples labelled with their position in the capture (modulo 2^24).
AudioSampleBuffer labelled(qint64 first, int count) {
    AudioSampleBuffer buffer{kRate, 1, AudioSampleBuffer::SampleFormat::float32, {}};
    buffer.data.resize(count * qsizetype(sizeof(float)));
    auto* samples = reinterpret_cast<float*>(buffer.data.data());
    for (int i = 0; i < count; ++i)
        samples[i] = float((first + i) % kLabelSpan);
    return buffer;
}

// A sine of `seconds` at `rate` in the given layout, cut into 100 ms buffers.
QList<AudioSampleBuffer> sine(int rate, int channels, AudioSampleBuffer::SampleFormat format, int buffers,
                              double amplitude = 0.5) {
    QList<AudioSampleBuffer> out;
    const int frames = rate / 10;
    qint64 n = 0;
    for (int b = 0; b < buffers; ++b) {
        AudioSampleBuffer buffer{rate, channels, format, {}};
        buffer.data.resize(qsizetype(frames) * channels * buffer.bytesPerSample());
        for (int f = 0; f < frames; ++f, ++n) {
            const double v = amplitude * std::sin(2 * std::numbers::pi * 440 * double(n) / rate);
            for (int c = 0; c < channels; ++c) {
                const qsizetype at = qsizetype(f) * channels + c;
                if (format == AudioSampleBuffer::SampleFormat::int16)
                    reinterpret_cast<qint16*>(buffer.data.data())[at] = qint16(std::lround(v * 32767));
                else
                    reinterpret_cast<float*>(buffer.data.data())[at] = float(v);
            }
        }
        out << buffer;
    }
    return out;
}

struct Delivered {
    ChunkWindow window;
    qint64 sampleCount = 0;
    float firstLabel = -1;
    bool labelsInOrder = true;
    double audioAt = 0; // seconds fed when it arrived
    QByteArray data;
};

// Collects the chunks and checks, in place of encoding, that each window's samples run on without
// a gap from their first label.
struct Collector {
    QList<Delivered> chunks;
    Delivered current;
    double audioFed = 0;

    AudioChunker::Encoder encoder() {
        return [this](std::span<const float> samples, int rate) {
            EXPECT_EQ(rate, kRate);
            current = {};
            current.sampleCount = qint64(samples.size());
            current.firstLabel = samples.front();
            const auto first = qint64(samples.front());
            for (size_t i = 0; i < samples.size(); ++i) {
                if (samples[i] != float((first + qint64(i)) % kLabelSpan)) {
                    current.labelsInOrder = false;
                    break;
                }
            }
            return QByteArray("m4a");
        };
    }
    AudioChunker::ChunkHandler handler() {
        return [this](const AudioChunk& chunk) {
            Delivered d = current;
            d.window = {chunk.index, chunk.startSeconds, chunk.endSeconds};
            d.audioAt = audioFed;
            d.data = chunk.m4aData;
            chunks << d;
            current = {};
        };
    }
    QList<ChunkWindow> windows() const {
        QList<ChunkWindow> out;
        for (const Delivered& d : chunks)
            out << d.window;
        return out;
    }
};

struct Probe {
    bool opened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = 0;
    int sampleRate = 0;
    double seconds = 0;
};

// Opens an M4A held in memory with libavformat.
Probe probe(const QByteArray& bytes) {
    struct Reader {
        const QByteArray* bytes;
        qint64 position = 0;
        static int read(void* opaque, uint8_t* buf, int size) {
            auto* r = static_cast<Reader*>(opaque);
            const qint64 n = std::min<qint64>(size, r->bytes->size() - r->position);
            if (n <= 0)
                return AVERROR_EOF;
            std::memcpy(buf, r->bytes->constData() + r->position, size_t(n));
            r->position += n;
            return int(n);
        }
        static int64_t seek(void* opaque, int64_t offset, int whence) {
            auto* r = static_cast<Reader*>(opaque);
            if (whence == AVSEEK_SIZE)
                return r->bytes->size();
            whence &= ~AVSEEK_FORCE;
            r->position = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? r->position + offset
                                               : r->bytes->size() + offset;
            return r->position;
        }
    } reader{&bytes};
    Probe result;
    constexpr int kBuffer = 4096;
    AVIOContext* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kBuffer)), kBuffer, 0, &reader,
                                         &Reader::read, nullptr, &Reader::seek);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
            const AVStream* stream = format->streams[0];
            result.opened = true;
            result.codec = stream->codecpar->codec_id;
            result.channels = stream->codecpar->ch_layout.nb_channels;
            result.sampleRate = stream->codecpar->sample_rate;
            result.seconds = double(stream->duration) * av_q2d(stream->time_base);
        }
        avformat_close_input(&format);
    } else {
        avformat_free_context(format);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return result;
}

} // namespace

TEST(AudioChunkerTest, AnHourInTenthSecondBuffers) {
    Collector collector;
    AudioChunker chunker(ChunkPlanner(), collector.handler(), collector.encoder());
    int levels = 0;
    chunker.setOnLevel([&](float) { ++levels; });
    constexpr int kBuffer = kRate / 10;
    for (qint64 b = 0; b < 36000; ++b) {
        collector.audioFed = double((b + 1) * kBuffer) / kRate;
        chunker.append(labelled(b * kBuffer, kBuffer));
    }
    collector.audioFed = -1; // delivered by finish
    chunker.finish();

    EXPECT_EQ(levels, 36000);
    ASSERT_EQ(collector.windows(),
              (QList<ChunkWindow>{{0, 0, 1200}, {1, 1170, 2370}, {2, 2340, 3540}, {3, 3510, 3600}}));
    const double arrivals[] = {2370, 3540, -1, -1};
    for (qsizetype i = 0; i < collector.chunks.size(); ++i) {
        const Delivered& d = collector.chunks[i];
        SCOPED_TRACE(d.window.index);
        EXPECT_DOUBLE_EQ(d.audioAt, arrivals[i]);
        EXPECT_EQ(d.sampleCount, qint64((d.window.endSeconds - d.window.startSeconds) * kRate));
        EXPECT_EQ(d.firstLabel, float(qint64(d.window.startSeconds * kRate) % kLabelSpan));
        EXPECT_TRUE(d.labelsInOrder);
        EXPECT_EQ(d.data, "m4a");
    }
}

TEST(AudioChunkerTest, PausedStretchesLeaveTheTimeline) {
    Collector collector;
    AudioChunker chunker(ChunkPlanner(), collector.handler(), collector.encoder());
    int levels = 0;
    chunker.setOnLevel([&](float) { ++levels; });
    constexpr int kBuffer = kRate / 10;
    // An hour of capture with ten minutes paused from 1000 s: fifty minutes recorded.
    for (qint64 b = 0; b < 36000; ++b) {
        chunker.setPaused(b >= 10000 && b < 16000);
        chunker.append(labelled(b * kBuffer, kBuffer));
    }
    chunker.finish();

    EXPECT_EQ(levels, 36000);
    ASSERT_EQ(collector.windows(), (QList<ChunkWindow>{{0, 0, 1200}, {1, 1170, 2370}, {2, 2340, 3000}}));
    // Recorded second 1170 is captured second 1770, after the pause.
    EXPECT_EQ(collector.chunks[1].firstLabel, float(qint64(1770) * kRate % kLabelSpan));
    EXPECT_EQ(collector.chunks[0].sampleCount, 1200 * kRate);
    EXPECT_FALSE(collector.chunks[0].labelsInOrder); // the pause is cut out of window 0
}

TEST(AudioChunkerTest, ConvertedSourcesGiveTheWindowsOfTheirLength) {
    const ChunkPlanner small(10, 3, 2);
    const auto run = [&](const QList<AudioSampleBuffer>& buffers, QList<float>* levels) {
        QList<ChunkWindow> windows;
        QList<qint64> sizes;
        AudioChunker chunker(
            small,
            [&](const AudioChunk& c) {
                windows << ChunkWindow{c.index, c.startSeconds, c.endSeconds};
            },
            [&](std::span<const float> samples, int) {
                sizes << qint64(samples.size());
                return QByteArray("m4a");
            });
        chunker.setOnLevel([&](float level) { *levels << level; });
        for (const AudioSampleBuffer& b : buffers)
            chunker.append(b);
        chunker.finish();
        return std::pair{windows, sizes};
    };
    using F = AudioSampleBuffer::SampleFormat;
    QList<float> monoLevels;
    const auto mono = run(sine(16000, 1, F::float32, 405), &monoLevels);
    ASSERT_EQ(mono.first.size(), 6);
    EXPECT_EQ(mono.first.last(), (ChunkWindow{5, 35, 40.5}));

    const struct {
        const char* label;
        int rate;
        int channels;
        F format;
    } sources[] = {{"48 kHz stereo 16-bit", 48000, 2, F::int16},
                   {"48 kHz stereo float", 48000, 2, F::float32},
                   {"44.1 kHz mono 16-bit", 44100, 1, F::int16},
                   {"16 kHz stereo float", 16000, 2, F::float32}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.label);
        QList<float> levels;
        const auto converted = run(sine(source.rate, source.channels, source.format, 405), &levels);
        EXPECT_EQ(converted.first, mono.first);
        EXPECT_EQ(converted.second, mono.second);
        // Same loudness as the 16 kHz original once the resampler has settled.
        ASSERT_EQ(levels.size(), monoLevels.size());
        EXPECT_NEAR(levels[200], monoLevels[200], 0.01);
    }
}

TEST(AudioChunkerTest, UnreadableBuffersAreDropped) {
    using F = AudioSampleBuffer::SampleFormat;
    const struct {
        const char* label;
        AudioSampleBuffer buffer;
    } cases[] = {
        {"no frames", {16000, 1, F::float32, {}}},
        {"less than one frame", {48000, 2, F::int16, QByteArray(3, '\0')}},
        {"rate 0", {0, 1, F::float32, QByteArray(400, '\0')}},
        {"no channels", {16000, 0, F::float32, QByteArray(400, '\0')}},
        {"more channels than the resampler takes", {48000, 100, F::int16, QByteArray(48000, '\0')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        int chunks = 0;
        int levels = 0;
        AudioChunker chunker(ChunkPlanner(), [&](const AudioChunk&) { ++chunks; });
        chunker.setOnLevel([&](float) { ++levels; });
        chunker.append(c.buffer);
        chunker.finish();
        EXPECT_EQ(log.lines(),
                  QStringList{"rurez: note-taker: dropped an audio buffer (unsupported format)"});
        EXPECT_EQ(levels, 0);
        EXPECT_EQ(chunks, 0); // nothing was taken in, so there is nothing to encode
    }
}

TEST(AudioChunkerTest, RealEncodingAndCallbacksThatCallBackIn) {
    // Windows of 4 s: the chunk handler pauses and resumes the chunker it is called from.
    QList<AudioChunk> chunks;
    AudioChunker* self = nullptr;
    AudioChunker chunker(ChunkPlanner(4, 1, 2), [&](const AudioChunk& chunk) {
        self->setPaused(true);
        self->setPaused(false);
        chunks << chunk;
    });
    self = &chunker;
    for (const AudioSampleBuffer& b : sine(48000, 2, AudioSampleBuffer::SampleFormat::int16, 100))
        chunker.append(b);
    chunker.finish();

    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks.last().endSeconds, 10);
    for (const AudioChunk& chunk : chunks) {
        SCOPED_TRACE(chunk.index);
        const Probe p = probe(chunk.m4aData);
        ASSERT_TRUE(p.opened);
        EXPECT_EQ(p.codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(p.channels, 1);
        EXPECT_EQ(p.sampleRate, 16000);
        EXPECT_NEAR(p.seconds, chunk.endSeconds - chunk.startSeconds, 0.1);
    }
}

TEST(AudioChunkerTest, EncodeM4A) {
    std::vector<float> samples(size_t(kRate) * 5 / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 300 * double(i) / kRate));
    const Probe p = probe(AudioChunker::encodeM4A(samples, kRate));
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(p.channels, 1);
    EXPECT_EQ(p.sampleRate, kRate);
    EXPECT_NEAR(p.seconds, 2.5, 0.1);

    // A single sample still makes a file.
    EXPECT_TRUE(probe(AudioChunker::encodeM4A(std::vector<float>{0.1f}, kRate)).opened);

    const auto errorOf = [](std::span<const float> s, int rate) -> QString {
        try {
            AudioChunker::encodeM4A(s, rate);
        } catch (const AudioChunker::EncodeError& e) {
            return e.description();
        }
        return QStringLiteral("no error");
    };
    EXPECT_EQ(errorOf({}, kRate), "noFrames");
    EXPECT_EQ(errorOf(samples, 0), "audioFile(-22)");
}

TEST(AudioChunkerTest, FailedEncodingStillDeliversTheWindow) {
    LogCapture log;
    QList<AudioChunk> chunks;
    AudioChunker chunker(
        ChunkPlanner(), [&](const AudioChunk& chunk) { chunks << chunk; },
        [](std::span<const float>, int) -> QByteArray { throw AudioChunker::EncodeError::audioFile(-5); });
    chunker.append(labelled(0, kRate));
    chunker.finish();
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0], (AudioChunk{0, 0, 1, {}}));
    EXPECT_EQ(log.lines(), QStringList{"rurez: note-taker: chunk 0 encode failed: audioFile(-5)"});
}

TEST(AudioChunkerTest, Rms) {
    EXPECT_EQ(AudioChunker::rms({}), 0.0f);
    EXPECT_FLOAT_EQ(AudioChunker::rms(std::vector<float>{3, -4, 0, 0}), 2.5f);
}
