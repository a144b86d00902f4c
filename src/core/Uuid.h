#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace wobblefen {

// Ids are written as their canonical upper-case 36-character text.
QString uuidText(const QUuid& id);
// Reads exactly that 36-character form (either case); anything else gives nothing.
std::optional<QUuid> parseUuid(const QString& text);
QUuid newUuid();

} // namespace wobblefen
