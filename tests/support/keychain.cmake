wobblefen_support_sources(
    FakeSecretStore.cpp FakeSecretStore.h
)
