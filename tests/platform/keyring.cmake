wobblefen_add_test(keyring_tests LABEL keyring LIBS wobblefen_platform Qt6::DBus SOURCES
    QtKeychainSecretStoreTest.cpp
)

# The same store with no session bus at all: it must fail at once rather than hang.
wobblefen_add_test(keyring_nobus_tests LIBS wobblefen_platform SOURCES
    NoSessionBusTest.cpp
)
