#include "records/AppResources.h"
#include "records/BuildInfo.h"
#include "records/MarketConfig.h"

#include "core/Error.h"

#include <QJsonArray>
#include <QJsonObject>

#include "support/LogCapture.h"
#include "support/TempDataDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace wobblefen;

namespace {

QByteArray configWithBackend(const char* url) {
    return QByteArray("{\"backendBaseUrl\": \"") + url + "\"}";
}

// Runs the lookup from inside a fresh folder, so "Config/market.json" is the test's own.
class MarketConfigLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        QDir(dir.path()).mkpath(QStringLiteral("Config"));
        QDir(dir.path()).mkpath(QStringLiteral("resources-a"));
        QDir(dir.path()).mkpath(QStringLiteral("resources-b"));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    MarketConfig load(const Environment& environment = {}) const {
        return MarketConfig::load(
            environment, {dir.file(QStringLiteral("resources-a")), dir.file(QStringLiteral("resources-b"))});
    }

    test::TempDataDir dir;
    test::LogCapture log;

private:
    QString m_previous;
};

} // namespace

TEST(MarketConfigTest, ReadsTolerantlyOfMissingKeysAndStrictlyOfTypes) {
    const MarketConfig onlyBackend =
        MarketConfig::fromJson(QJsonObject{{"backendBaseUrl", "https://api.test/v1"}});
    MarketConfig expected;
    expected.backendBaseUrl = QStringLiteral("https://api.test/v1");
    EXPECT_EQ(onlyBackend, expected);

    const MarketConfig nullBackend =
        MarketConfig::fromJson(QJsonObject{{"backendBaseUrl", QJsonValue::Null}, {"surprise", 3}});
    EXPECT_EQ(nullBackend, MarketConfig::placeholder());
    EXPECT_EQ(MarketConfig(), MarketConfig::placeholder());
    EXPECT_TRUE(MarketConfig::placeholder().backendBaseUrl.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(MarketConfig::placeholder().backendBaseUrl.endsWith(QStringLiteral("/v1")));
    EXPECT_TRUE(MarketConfig::placeholder().appcastUrl.endsWith(QStringLiteral("/wobblefen/appcast.xml")));
    EXPECT_TRUE(MarketConfig::placeholder().downloadUrl.endsWith(QStringLiteral("/wobblefen/download")));
    EXPECT_EQ(MarketConfig::placeholder().managedLibrarianModelID,
              QStringLiteral("deepseek-ai/DeepSeek-V4-Flash"));

    EXPECT_THROW(MarketConfig::fromJson(QJsonObject{{"managedMainModelID", 4}}), DecodeError);
    EXPECT_THROW(MarketConfig::fromJson(QJsonArray{}), DecodeError);

    MarketConfig custom;
    custom.managedVisionModelID = QStringLiteral("seeing-model");
    custom.downloadUrl = QString();
    const QJsonObject written = custom.toJson().toObject();
    EXPECT_EQ(written.keys(),
              (QStringList{"appcastUrl", "backendBaseUrl", "downloadUrl", "managedLibrarianModelID",
                           "managedMainModelID", "managedVisionModelID"}));
    EXPECT_EQ(MarketConfig::fromJson(written), custom);
}

TEST_F(MarketConfigLookupTest, EachPlaceIsTriedInOrderAndTheFirstSuccessWins) {
    dir.write(QStringLiteral("env.json"), configWithBackend("https://env.test"));
    dir.write(QStringLiteral("Config/market.json"), configWithBackend("https://cwd.test"));
    dir.write(QStringLiteral("resources-b/market.json"), configWithBackend("https://resources.test"));

    EXPECT_EQ(load({{"MARKET_CONFIG_PATH", dir.file(QStringLiteral("env.json"))}}).backendBaseUrl,
              QStringLiteral("https://env.test"));
    EXPECT_EQ(load({{"MARKET_CONFIG_PATH", "env.json"}}).backendBaseUrl, QStringLiteral("https://env.test"))
        << "a relative path is taken from the current directory";
    EXPECT_EQ(load({{"MARKET_CONFIG_PATH", ""}}).backendBaseUrl, QStringLiteral("https://cwd.test"));
    EXPECT_EQ(load({{"MARKET_CONFIG_PATH", "missing.json"}}).backendBaseUrl,
              QStringLiteral("https://cwd.test"));
    EXPECT_TRUE(log.lines().isEmpty()) << "a missing file is skipped silently";

    QFile::remove(dir.file(QStringLiteral("Config/market.json")));
    EXPECT_EQ(load().backendBaseUrl, QStringLiteral("https://resources.test"));

    dir.write(QStringLiteral("resources-a/market.json"), configWithBackend("https://first.test"));
    EXPECT_EQ(load().backendBaseUrl, QStringLiteral("https://first.test"));

    QFile::remove(dir.file(QStringLiteral("resources-a/market.json")));
    QFile::remove(dir.file(QStringLiteral("resources-b/market.json")));
    EXPECT_EQ(load(), MarketConfig::placeholder());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MarketConfigLookupTest, AnUndecodableFileIsLoggedAndTheSearchGoesOn) {
    dir.write(QStringLiteral("bad.json"), "{\"managedMainModelID\": 7}");
    dir.write(QStringLiteral("Config/market.json"), "not json");
    dir.write(QStringLiteral("resources-a/market.json"), configWithBackend("https://resources.test"));

    EXPECT_EQ(load({{"MARKET_CONFIG_PATH", dir.file(QStringLiteral("bad.json"))}}).backendBaseUrl,
              QStringLiteral("https://resources.test"));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines().at(0).startsWith(
        QStringLiteral("rurez: market config bad.json didn't decode, ignoring it: ")));
    EXPECT_TRUE(log.lines().at(1).startsWith(
        QStringLiteral("rurez: market config market.json didn't decode, ignoring it: ")));
}

TEST_F(MarketConfigLookupTest, TheShippedConfigurationPointsAtNoBackend) {
    // Tests run from the build tree, where the resources are the source tree's own.
    const QStringList folders = AppResources::directories();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(QFile::exists(QDir(folders.first()).filePath(QStringLiteral("market.json"))));
    EXPECT_EQ(AppResources::find(QStringLiteral("market.json")),
              QDir(folders.first()).filePath("market.json"));
    EXPECT_EQ(AppResources::find(QStringLiteral("no-such-resource")), QString());

    const MarketConfig shipped = MarketConfig::load({});
    EXPECT_EQ(shipped.backendBaseUrl, QString());
    EXPECT_EQ(shipped.managedMainModelID, QString());
    EXPECT_EQ(shipped.managedLibrarianModelID, QString());
    EXPECT_EQ(shipped.managedVisionModelID, QString());
    EXPECT_FALSE(shipped.appcastUrl.contains(QStringLiteral("example")));
    EXPECT_FALSE(shipped.downloadUrl.contains(QStringLiteral("example")));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(ProcessEnvironmentTest, ReadsTheProcessVariablesAsTheyStandAtEachCall) {
    qputenv("WOBBLEFEN_TEST_PLAIN", "caf\xc3\xa9");
    qputenv("WOBBLEFEN_TEST_EQUALS", "a=b=c");
    qputenv("WOBBLEFEN_TEST_EMPTY", "");
    Environment environment = processEnvironment();
    EXPECT_EQ(environment.value(QStringLiteral("WOBBLEFEN_TEST_PLAIN")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(environment.value(QStringLiteral("WOBBLEFEN_TEST_EQUALS")), QStringLiteral("a=b=c"));
    EXPECT_TRUE(environment.contains(QStringLiteral("WOBBLEFEN_TEST_EMPTY")));
    EXPECT_EQ(environmentValue(environment, QStringLiteral("WOBBLEFEN_TEST_EMPTY")), std::nullopt);
    EXPECT_EQ(environment.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));

    qunsetenv("WOBBLEFEN_TEST_PLAIN");
    qputenv("WOBBLEFEN_TEST_EQUALS", "changed");
    environment = processEnvironment();
    EXPECT_FALSE(environment.contains(QStringLiteral("WOBBLEFEN_TEST_PLAIN")));
    EXPECT_EQ(environment.value(QStringLiteral("WOBBLEFEN_TEST_EQUALS")), QStringLiteral("changed"));
    qunsetenv("WOBBLEFEN_TEST_EQUALS");
    qunsetenv("WOBBLEFEN_TEST_EMPTY");

    // putenv() keeps the caller's buffer: a value changed in it counts though no entry moved.
    static char entry[] = "WOBBLEFEN_TEST_BUFFER=one";
    ::putenv(entry);
    EXPECT_EQ(processEnvironment().value(QStringLiteral("WOBBLEFEN_TEST_BUFFER")), QStringLiteral("one"));
    std::memcpy(entry + std::strlen("WOBBLEFEN_TEST_BUFFER="), "two", 3);
    EXPECT_EQ(processEnvironment().value(QStringLiteral("WOBBLEFEN_TEST_BUFFER")), QStringLiteral("two"));
    qunsetenv("WOBBLEFEN_TEST_BUFFER");
}

TEST(MarketConfigTest, HasABackendOnlyAtAnHttpAddressWithAHost) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.wobblefen.test/v1", true},
        {"http://127.0.0.1:8787/v1", true},
        {"", false},
        {"/v1/only-a-path", false},
        {"ftp://files.example.test/", false},
        {"not a url", false},
    };
    for (const auto& [url, expected] : cases) {
        MarketConfig config;
        config.backendBaseUrl = QString::fromUtf8(url);
        EXPECT_EQ(config.hasBackend(), expected) << url;
    }
    EXPECT_TRUE(MarketConfig::placeholder().hasBackend());
}

TEST(BuildInfoTest, BackendDisplayNamesTheKindOfHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8787/v1", "http://127.0.0.1:8787/v1  (local)"},
        {"http://localhost:3000", "http://localhost:3000  (local)"},
        {"https://studio.local/v1", "https://studio.local/v1  (local)"},
        {"http://LOCALHOST:3000/v1", "http://LOCALHOST:3000/v1  (production)"},
        {"https://api.wobblefen.test/v1", "https://api.wobblefen.test/v1  (production)"},
        {"not a url", "not a url"},
        {"", "not set"},
        {"/v1/only-a-path", "/v1/only-a-path"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(BuildInfo::backendDisplay(QString::fromUtf8(url)), QString::fromUtf8(shown)) << url;
}

TEST(BuildInfoTest, VersionStampAndSummary) {
    EXPECT_EQ(BuildInfo::versionOrDev(QString()), QStringLiteral("dev"));
    EXPECT_EQ(BuildInfo::summary(BuildInfo::versionOrDev(QString()), QString()), QStringLiteral("dev"));
    EXPECT_EQ(BuildInfo::summary(QStringLiteral("1.4.0"), QStringLiteral("20250301.2")),
              QStringLiteral("1.4.0 \u00B7 20250301.2"));
    EXPECT_EQ(BuildInfo::summary(QStringLiteral("1.4.0"), QString()), QStringLiteral("1.4.0"));

    // From the build: the project version, and a stamp (the configure time unless one was given).
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(BuildInfo::version()).hasMatch());
    EXPECT_FALSE(BuildInfo::stamp().isEmpty());
    EXPECT_EQ(BuildInfo::summary(), BuildInfo::summary(BuildInfo::version(), BuildInfo::stamp()));
}
