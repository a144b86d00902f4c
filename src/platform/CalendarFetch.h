#pragma once

#include <QList>
#include <QStringList>

namespace wobblefen {

// What one fetch of events or reminders read: the items, and which calendars or task lists it read
// whole. Items missing from a list that was not read whole may still be in the store.
template <typename T> struct CalendarFetch {
    QList<T> items;
    // The names of the lists read whole.
    QStringList readLists;
    // The lists that could not be read, or not whole, each "name: the store's message".
    QStringList unreadLists;

    // Whether every list of the store was read whole, so an item it did not return is not there.
    bool complete() const { return unreadLists.isEmpty(); }
};

} // namespace wobblefen
