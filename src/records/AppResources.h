#pragma once

#include <QString>
#include <QStringList>

namespace wobblefen::AppResources {

// Folders that may hold the application's resources (fonts, starter memes, market.json), in
// lookup order: the source tree's resources/ folder when the program runs from its build tree,
// else share/wobblefen under the installation prefix of the binary.
QStringList directories();

// The first existing file `relativePath` under directories(), or an empty string.
QString find(const QString& relativePath);

} // namespace wobblefen::AppResources
