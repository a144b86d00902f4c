wobblefen_add_test(chat_service_tests SOURCES
    ChatBookkeepingTest.cpp
    ChatServiceTest.cpp
)
