#include "ffmpeg/FFmpeg.h"

#include "core/RuntimeLibraries.h"

#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<FFmpeg> open() {
    static const RuntimeLibraries libraries({
        {QStringLiteral("avutil"), LIBAVUTIL_VERSION_MAJOR},
        {QStringLiteral("swresample"), LIBSWRESAMPLE_VERSION_MAJOR},
        {QStringLiteral("swscale"), LIBSWSCALE_VERSION_MAJOR},
        {QStringLiteral("avcodec"), LIBAVCODEC_VERSION_MAJOR},
        {QStringLiteral("avformat"), LIBAVFORMAT_VERSION_MAJOR},
    });
    return libraries.make<FFmpeg>([](FFmpeg& api, const RuntimeLibraries& from) {
        return true WOBBLEFEN_FFMPEG_FUNCTIONS(WOBBLEFEN_RUNTIME_RESOLVE);
    });
}

} // namespace

const FFmpeg* FFmpeg::load() {
    static const std::unique_ptr<FFmpeg> api = open();
    return api.get();
}

} // namespace wobblefen
