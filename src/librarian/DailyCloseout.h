#pragma once

#include "memory/IntentKind.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace wobblefen {

// One thing the user left unfinished at the end of a day.
struct CloseoutIntentItem {
    QString text;
    IntentKind kind = IntentKind::task;
    bool operator==(const CloseoutIntentItem&) const = default;
};

// What the librarian makes of one closed day.
struct DailyCloseout {
    QString summary;
    QStringList highlights;
    QList<CloseoutIntentItem> unfinishedIntent;
    bool operator==(const DailyCloseout&) const = default;
};

} // namespace wobblefen
