#include "records/ActionAutonomy.h"

namespace wobblefen::ActionAutonomy {

const QSet<QString>& alwaysConfirm() {
    static const QSet<QString> classes{
        QStringLiteral("memory_delete_all"),
        QStringLiteral("activity_delete_history"),
        QStringLiteral("data_source_remove"),
        kMemoryForget,
    };
    return classes;
}

bool requiresConfirmation(const QString& actionClass, const QMap<QString, bool>& confirmations) {
    if (alwaysConfirm().contains(actionClass) || confirmations.isEmpty())
        return true;
    return confirmations.value(actionClass, true);
}

bool requiresConfirmation(const QString& actionClass, const VovSettings& settings) {
    return requiresConfirmation(actionClass, settings.actionConfirmations);
}

} // namespace wobblefen::ActionAutonomy
