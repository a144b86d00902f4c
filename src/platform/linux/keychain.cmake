wobblefen_platform_sources(
    QtKeychainSecretStore.cpp QtKeychainSecretStore.h
)
