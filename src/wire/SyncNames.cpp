#include "wire/SyncNames.h"

#include "core/Text.h"

namespace wobblefen::SyncNames {

const QStringList& dataFileNames() {
    static const QStringList names{
        QStringLiteral("settings.json"),      QStringLiteral("memory.json"),
        QStringLiteral("context.json"),       QStringLiteral("rules.json"),
        QStringLiteral("proposals.json"),     QStringLiteral("activity.json"),
        QStringLiteral("sessions.json"),      QStringLiteral("observations.json"),
        QStringLiteral("summaries.json"),     QStringLiteral("reference.json"),
        QStringLiteral("interventions.json"), QStringLiteral("canvas.json"),
        QStringLiteral("classroom.json"),     QStringLiteral("calendar.json"),
        QStringLiteral("usage.json"),         QStringLiteral("chat.json"),
        QStringLiteral("meetings.json"),
    };
    return names;
}

bool isDataFileName(const QString& name) {
    return dataFileNames().contains(name, Qt::CaseSensitive);
}

bool isValidComponent(const QString& name) {
    if (name.isEmpty() || Text::graphemeCount(name) > kMaxComponentLength)
        return false;
    if (name.startsWith(u'.'))
        return false;
    // A NUL ends a name on disk: the file made of it would be another, the one named before it.
    return !name.contains(QStringLiteral("..")) && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0));
}

} // namespace wobblefen::SyncNames
