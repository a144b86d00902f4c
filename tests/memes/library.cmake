wobblefen_add_test(meme_library_tests SOURCES
    MemeDecoderTest.cpp
    MemeLibraryTest.cpp
    MemeRecordsTest.cpp
    MemeScannerTest.cpp
)
target_compile_definitions(meme_library_tests PRIVATE
    WOBBLEFEN_MEME_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
