wobblefen_core_sources(
    MemeAnimation.cpp MemeAnimation.h
    MemeMascotSlot.cpp MemeMascotSlot.h
)
