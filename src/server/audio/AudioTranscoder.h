#pragma once

#include "core/Error.h"

#include <QByteArray>

namespace wobblefen::server {

// Why audio could not be turned into MP3.
class AudioTranscodeError final : public Error {
public:
    enum class Kind {
        // The bytes are not an M4A file with audio FFmpeg can decode.
        undecodable,
        // The audio runs longer than allowed.
        tooLong,
        // This FFmpeg has no MP3 encoder (libmp3lame).
        encoderMissing,
    };
    AudioTranscodeError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind kind() const { return m_kind; }
    QString description() const override { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

// Meeting audio for model services that take only WAV or MP3: M4A in, mono MP3 out, with FFmpeg.
// Blocking and CPU-heavy: run it off the thread that serves requests.
class AudioTranscoder {
public:
    struct Mp3Audio {
        QByteArray bytes;
        double seconds = 0;
    };

    // Whether this FFmpeg can encode MP3.
    static bool isAvailable();
    // Decodes the M4A file and encodes its audio as mono MP3 (32 kbit/s). Audio longer than
    // `maxSeconds` is refused as soon as decoding passes that length. Throws AudioTranscodeError.
    static Mp3Audio m4aToMp3(const QByteArray& m4a, double maxSeconds);
};

} // namespace wobblefen::server
