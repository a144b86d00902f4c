#include "records/MarketConfig.h"

#include "core/Json.h"
#include "core/Log.h"
#include "records/AppResources.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QUrl>

#include <sys/stat.h>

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

bool MarketConfig::hasBackend() const {
    const QUrl url(backendBaseUrl, QUrl::StrictMode);
    return !backendBaseUrl.isEmpty() && url.isValid() && url.scheme().startsWith(QLatin1String("http")) &&
           !url.host().isEmpty();
}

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

namespace {

struct Lookup {
    bool isFile = false;                // a regular file stands at the path
    std::optional<MarketConfig> config; // what it holds, when it decodes
};

// One stat per candidate: whether a file is there and, when it is, its decoded contents. Looked up
// afresh for every request and every poll, a file's contents are kept while it stays the same file,
// unchanged, so an edit still counts at the next lookup.
Lookup lookUp(const QString& path) {
    struct Version {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Version& o) const {
            return device == o.device && inode == o.inode && size == o.size &&
                   modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
                   changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
        }
    };
    struct Kept {
        Version version;
        std::optional<MarketConfig> config;
    };
    static QMutex mutex;
    static QHash<QString, Kept> kept;

    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const Version version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    {
        const QMutexLocker lock(&mutex);
        if (const auto it = kept.constFind(path); it != kept.constEnd() && it->version == version)
            return {true, it->config};
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {true, std::nullopt};
    const QByteArray bytes = file.readAll();
    std::optional<MarketConfig> config;
    try {
        config = MarketConfig::fromJson(decodeJsonDocument(bytes));
    } catch (const Error& e) {
        rurezLog(
            QStringLiteral("market config %1 didn't decode, ignoring it").arg(QFileInfo(path).fileName()),
            e.description());
    }
    const QMutexLocker lock(&mutex);
    kept.insert(path, {version, config});
    return {true, config};
}

} // namespace

std::optional<MarketConfig> MarketConfig::readFile(const QString& path) {
    return lookUp(path).config;
}

MarketConfig MarketConfig::load(const Environment& environment, const QStringList& resourceDirectories) {
    // A relative path is opened against the current folder as it stands, without asking for it:
    // the kept contents are tied to the file found (device and inode), not to the path's text.
    if (const auto path = environmentValue(environment, QStringLiteral("MARKET_CONFIG_PATH"))) {
        if (auto config = readFile(*path))
            return *config;
    }
    if (auto config = readFile(QStringLiteral("Config/market.json")))
        return *config;
    for (const QString& folder : resourceDirectories) {
        Lookup found = lookUp(folder + u'/' + kFileName);
        if (found.isFile) {
            if (found.config)
                return *found.config;
            break; // Only the first resource folder that has the file counts
        }
    }
    return placeholder();
}

MarketConfig MarketConfig::load(const Environment& environment) {
    return load(environment, AppResources::directories());
}

} // namespace wobblefen
