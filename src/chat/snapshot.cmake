wobblefen_core_sources(
    SituationSnapshot.h
)
