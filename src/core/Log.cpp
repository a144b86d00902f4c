#include "core/Log.h"

#include <QDebug>

namespace wobblefen {

void rurezLog(const QString& phrase) {
    qInfo().noquote() << (QStringLiteral("rurez: ") + phrase);
}

void rurezLog(const QString& phrase, const QString& error) {
    rurezLog(phrase + QStringLiteral(": ") + error);
}

} // namespace wobblefen
