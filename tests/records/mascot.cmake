wobblefen_add_test(mascot_tests SOURCES
    MascotTest.cpp
)
