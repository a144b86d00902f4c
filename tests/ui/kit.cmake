wobblefen_add_test(ui_kit_tests LIBS wobblefen_ui SOURCES
    kit/DormFontsTest.cpp
    kit/KitGalleryTest.cpp
    kit/KitTestHelpers.h
    kit/PaperKitTest.cpp
    kit/SmallViewsTest.cpp
    kit/TestFontFile.cpp kit/TestFontFile.h
    kit/ThemeEnvironmentTest.cpp
    kit/ThemeTokensTest.cpp
)
