wobblefen_add_test(keychain_tests SOURCES
    KeychainHelperTest.cpp
)
