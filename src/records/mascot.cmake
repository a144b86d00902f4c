wobblefen_core_sources(
    Mascot.cpp Mascot.h
    MascotColorScheme.cpp MascotColorScheme.h
    MascotSprite.cpp MascotSprite.h
)
