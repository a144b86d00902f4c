wobblefen_add_test(chat_turn_tests SOURCES
    ChatTurnTest.cpp
)
