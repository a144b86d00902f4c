#include "ffmpeg/FFmpeg.h"

#include <QLibrary>

#include <array>
#include <memory>

namespace wobblefen {

namespace {

std::unique_ptr<FFmpeg> open() {
    // Leaked on purpose: the libraries stay loaded until the process ends.
    const std::array<QLibrary*, 5> libraries{
        new QLibrary(QStringLiteral("avutil"), LIBAVUTIL_VERSION_MAJOR),
        new QLibrary(QStringLiteral("swresample"), LIBSWRESAMPLE_VERSION_MAJOR),
        new QLibrary(QStringLiteral("swscale"), LIBSWSCALE_VERSION_MAJOR),
        new QLibrary(QStringLiteral("avcodec"), LIBAVCODEC_VERSION_MAJOR),
        new QLibrary(QStringLiteral("avformat"), LIBAVFORMAT_VERSION_MAJOR),
    };
    for (QLibrary* library : libraries) {
        if (!library->load())
            return nullptr;
    }
    const auto resolve = [&libraries](const char* name) -> QFunctionPointer {
        for (QLibrary* library : libraries) {
            if (const QFunctionPointer function = library->resolve(name))
                return function;
        }
        return nullptr;
    };
    auto api = std::make_unique<FFmpeg>();
#define WOBBLEFEN_FFMPEG_RESOLVE(name)                                                                       \
    api->name = reinterpret_cast<decltype(&::name)>(resolve(#name));                                         \
    if (!api->name)                                                                                          \
        return nullptr;
    WOBBLEFEN_FFMPEG_FUNCTIONS(WOBBLEFEN_FFMPEG_RESOLVE)
#undef WOBBLEFEN_FFMPEG_RESOLVE
    return api;
}

} // namespace

const FFmpeg* FFmpeg::load() {
    static const std::unique_ptr<FFmpeg> api = open();
    return api.get();
}

} // namespace wobblefen
