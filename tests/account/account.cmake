# The account service and its hand-off URL, against the real server in process.
wobblefen_add_test(account_tests SOURCES
    ActivationURLTest.cpp
    AuthServiceTest.cpp
    LIBS wobblefen_backend_test_support)
