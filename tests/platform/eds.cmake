# The iCalendar forms of events and reminders, without the store.
wobblefen_add_test(eds_items_tests LIBS wobblefen_platform SOURCES
    EdsCalendarItemsTest.cpp
)

# The provider against the real store on a private session bus.
wobblefen_add_test(eds_calendar_tests LABEL eds LIBS wobblefen_platform SOURCES
    EdsCalendarProviderTest.cpp
)
