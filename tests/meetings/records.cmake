wobblefen_add_test(meeting_records_tests SOURCES
    MeetingRecordTest.cpp
)
