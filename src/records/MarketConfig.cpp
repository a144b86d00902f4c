#include "records/MarketConfig.h"

#include "core/Json.h"
#include "core/Log.h"
#include "records/AppResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace wobblefen {

// Addresses on a reserved documentation host: well-formed, and never anyone's server.
const QString MarketConfig::kPlaceholderBackendBaseUrl = QStringLiteral("https://backend.example.com/v1");
const QString MarketConfig::kPlaceholderAppcastUrl =
    QStringLiteral("https://updates.example.com/wobblefen/appcast.xml");
const QString MarketConfig::kPlaceholderDownloadUrl =
    QStringLiteral("https://updates.example.com/wobblefen/download");

namespace {

const QString kBackendBaseUrl = QStringLiteral("backendBaseUrl");
const QString kManagedMainModelID = QStringLiteral("managedMainModelID");
const QString kManagedLibrarianModelID = QStringLiteral("managedLibrarianModelID");
const QString kManagedVisionModelID = QStringLiteral("managedVisionModelID");
const QString kAppcastUrl = QStringLiteral("appcastUrl");
const QString kDownloadUrl = QStringLiteral("downloadUrl");
const QString kFileName = QStringLiteral("market.json");

} // namespace

MarketConfig MarketConfig::fromJson(const QJsonValue& value) {
    const JsonReader r(value, QStringLiteral("MarketConfig"));
    MarketConfig c;
    c.backendBaseUrl = r.string(kBackendBaseUrl, c.backendBaseUrl);
    c.managedMainModelID = r.string(kManagedMainModelID, c.managedMainModelID);
    c.managedLibrarianModelID = r.string(kManagedLibrarianModelID, c.managedLibrarianModelID);
    c.managedVisionModelID = r.string(kManagedVisionModelID, c.managedVisionModelID);
    c.appcastUrl = r.string(kAppcastUrl, c.appcastUrl);
    c.downloadUrl = r.string(kDownloadUrl, c.downloadUrl);
    return c;
}

QJsonValue MarketConfig::toJson() const {
    QJsonObject o;
    JsonWrite::put(o, kBackendBaseUrl, backendBaseUrl);
    JsonWrite::put(o, kManagedMainModelID, managedMainModelID);
    JsonWrite::put(o, kManagedLibrarianModelID, managedLibrarianModelID);
    JsonWrite::put(o, kManagedVisionModelID, managedVisionModelID);
    JsonWrite::put(o, kAppcastUrl, appcastUrl);
    JsonWrite::put(o, kDownloadUrl, downloadUrl);
    return o;
}

std::optional<MarketConfig> MarketConfig::readFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        return fromJson(decodeJsonDocument(bytes));
    } catch (const Error& e) {
        rurezLog(
            QStringLiteral("market config %1 didn't decode, ignoring it").arg(QFileInfo(path).fileName()),
            e.description());
    }
    return std::nullopt;
}

MarketConfig MarketConfig::load(const Environment& environment, const QStringList& resourceDirectories) {
    if (const auto path = environmentValue(environment, QStringLiteral("MARKET_CONFIG_PATH"))) {
        if (auto config = readFile(QDir::current().absoluteFilePath(*path)))
            return *config;
    }
    if (auto config = readFile(QDir::current().absoluteFilePath(QStringLiteral("Config/market.json"))))
        return *config;
    for (const QString& folder : resourceDirectories) {
        const QString candidate = QDir(folder).filePath(kFileName);
        if (QFileInfo(candidate).isFile()) {
            if (auto config = readFile(candidate))
                return *config;
            break; // Only the first resource folder that has the file counts
        }
    }
    return placeholder();
}

MarketConfig MarketConfig::load(const Environment& environment) {
    return load(environment, AppResources::directories());
}

} // namespace wobblefen
