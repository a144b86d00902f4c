wobblefen_add_test(jpeg_tests SOURCES
    JpegDataTest.cpp
)
