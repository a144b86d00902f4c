#pragma once

// Readable failure output for the settings records.
#include "records/SettingsWriteLogic.h"
#include "records/VovSettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <ostream>

namespace wobblefen {

inline void PrintTo(const VovSettings& settings, std::ostream* os) {
    *os << QJsonDocument(settings.toJson().toObject()).toJson(QJsonDocument::Compact).toStdString();
}

inline void PrintTo(const SettingsWriteResult& result, std::ostream* os) {
    if (result.error)
        *os << "refused: " << result.error->reason.toStdString();
    else
        *os << "ok: " << result.summary.toStdString();
}

} // namespace wobblefen
