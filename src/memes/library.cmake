# The meme library: records, folder scanning, image decoding (APNG through FFmpeg), loading and pick.
wobblefen_core_sources(
    ApngDecoder.cpp ApngDecoder.h
    FolderSettings.cpp FolderSettings.h
    FolderState.cpp FolderState.h
    Meme.h
    MemeDecoder.cpp MemeDecoder.h
    MemeFolder.h
    MemeLibrary.cpp MemeLibrary.h
    MemeLibraryConstants.h
    MemeLibraryLoad.cpp MemeLibraryLoad.h
    MemeLibraryReadme.cpp
    MemeLibraryState.h
    MemeManifest.cpp MemeManifest.h
    MemeManifestEntry.cpp MemeManifestEntry.h
    MemeNames.cpp MemeNames.h
    MemeScanner.cpp MemeScanner.h
)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MEME_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswscale)
target_link_libraries(wobblefen_core PRIVATE PkgConfig::MEME_FFMPEG)
# The starter memes: a manifest (and the images it lists) that every user's library starts with.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/memes DESTINATION share/wobblefen)
