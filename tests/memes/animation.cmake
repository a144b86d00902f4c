wobblefen_add_test(meme_animation_tests SOURCES
    MemeAnimationTest.cpp
)
