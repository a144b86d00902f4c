wobblefen_core_sources(
    KeychainHelper.cpp KeychainHelper.h
    SecretStore.h
)
