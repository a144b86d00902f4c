wobblefen_core_sources(
    MemeEmotion.cpp MemeEmotion.h
)
