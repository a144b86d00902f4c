wobblefen_add_test(meme_library_tests SOURCES
    MemeDecoderTest.cpp
)
target_compile_definitions(meme_library_tests PRIVATE
    WOBBLEFEN_MEME_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
