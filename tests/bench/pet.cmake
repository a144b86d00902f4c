# Ticks, paints and CPU time of an idle and of an asleep mascot, shown and hidden.
wobblefen_add_benchmark(pet_idle_bench SOURCES
    PetIdleBench.cpp
)
target_link_libraries(pet_idle_bench PRIVATE wobblefen_ui)
