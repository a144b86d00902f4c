#pragma once

#include <QString>

namespace wobblefen::BuildInfo {

// The version and build stamp this binary was configured with ("dev" and "" when unknown).
QString version();
QString stamp();
// "<version> · <stamp>", or the version alone without a stamp.
QString summary();
// The deployment's backend base URL with its kind, for problem reports.
QString backendDisplay();

// The pure forms of the above.
QString versionOrDev(const QString& configured);
QString summary(const QString& version, const QString& stamp);
// "<url>  (local)" for localhost, 127.0.0.1 or a host ending in ".local" (as written, lower
// case), "<url>  (production)" for any other host, the text unchanged when it has no host, and
// "not set" when it is empty.
QString backendDisplay(const QString& baseUrl);

} // namespace wobblefen::BuildInfo
