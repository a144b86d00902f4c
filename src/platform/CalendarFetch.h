#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace wobblefen {

// A calendar or task list that a fetch could not read, or not whole.
struct UnreadCalendarList {
    QString name;
    // The store's message.
    QString reason;

    bool operator==(const UnreadCalendarList&) const = default;
};

// What one fetch of events or reminders read: the items, and which calendars or task lists it read
// whole. Items missing from a list that was not read whole may still be in the store.
template <typename T> struct CalendarFetch {
    QList<T> items;
    // The names of the lists read whole.
    QStringList readLists;
    // The lists that could not be read, or not whole.
    QList<UnreadCalendarList> unreadLists;

    // Whether every list of the store was read whole, so an item it did not return is not there.
    bool complete() const { return unreadLists.isEmpty(); }
    // The names of the lists not read whole. A list is known only by its name, so an item under one
    // of these names may be missing without being gone, even when another list of that name was read.
    QSet<QString> unreadNames() const {
        QSet<QString> names;
        for (const UnreadCalendarList& list : unreadLists)
            names.insert(list.name);
        return names;
    }
};

} // namespace wobblefen
