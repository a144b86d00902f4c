wobblefen_core_sources(
    ProposalManager.cpp ProposalManager.h
    ../situation/RuleStore.cpp ../situation/RuleStore.h
)
