wobblefen_core_sources(
    ../situation/RuleStore.cpp ../situation/RuleStore.h
)
