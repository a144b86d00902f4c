#include "llm/ProviderRouting.h"
#include "llm/OpenAICompatibleProvider.h"

#include "LLMPrinters.h"

#include <gtest/gtest.h>

using namespace wobblefen;
using ProviderRouting::Lane;

namespace {

MarketConfig market(const QString& backend) {
    MarketConfig config;
    config.backendBaseUrl = backend;
    config.managedMainModelID = QStringLiteral("main-model");
    config.managedLibrarianModelID = QStringLiteral("librarian-model");
    config.managedVisionModelID = QStringLiteral("vision-model");
    return config;
}

TEST(ProviderRouting, BuildsEachManagedLane) {
    const MarketConfig deployment = market(QStringLiteral("https://cloud.example.test/v1"));
    struct Case {
        Lane lane;
        const char* name;
        const char* path;
        const char* model;
    };
    const Case cases[] = {
        {Lane::main, "main", "chat/completions", "main-model"},
        {Lane::librarian, "librarian", "chat/completions", "librarian-model"},
        {Lane::vision, "vision", "vision/completions", "vision-model"},
    };
    for (const Case& c : cases) {
        const auto configuration =
            ProviderRouting::configuration(true, QStringLiteral("session-token"), deployment, c.lane);
        ASSERT_TRUE(configuration) << c.name;
        const LLMConfiguration expected{.providerName = QStringLiteral("wobblefen-cloud"),
                                        .baseURL = QUrl(QStringLiteral("https://cloud.example.test/v1")),
                                        .modelID = QString::fromUtf8(c.model),
                                        .apiKey = QString(),
                                        .includeStreamUsage = true,
                                        .sessionToken = QStringLiteral("session-token"),
                                        .completionsPath = QString::fromUtf8(c.path),
                                        .lane = QString::fromUtf8(c.name)};
        EXPECT_EQ(*configuration, expected) << c.name;
        EXPECT_EQ(ProviderRouting::laneName(c.lane), QString::fromUtf8(c.name));
    }
    // Signed out: still a configuration, without a token.
    const auto signedOut = ProviderRouting::configuration(true, std::nullopt, deployment, Lane::main);
    ASSERT_TRUE(signedOut);
    EXPECT_FALSE(signedOut->sessionToken);
}

TEST(ProviderRouting, TrailingSlashGivesTheSameAddress) {
    const auto plain = ProviderRouting::configuration(
        true, std::nullopt, market(QStringLiteral("https://c.test/v1")), Lane::vision);
    const auto slash = ProviderRouting::configuration(
        true, std::nullopt, market(QStringLiteral("https://c.test/v1/")), Lane::vision);
    ASSERT_TRUE(plain && slash);
    EXPECT_EQ(OpenAICompatibleProvider::completionsURL(*plain),
              QUrl(QStringLiteral("https://c.test/v1/vision/completions")));
    EXPECT_EQ(OpenAICompatibleProvider::completionsURL(*slash),
              OpenAICompatibleProvider::completionsURL(*plain));
}

TEST(ProviderRouting, GivesNothingWithoutAUsableBackendOrModel) {
    for (const char* backend :
         {"", "cloud.example.test:8080", "localhost:8080", "ftp://cloud.example.test/v1", "http:///v1",
          "http://", "HTTPS://cloud.example.test/v1", "https://bad host/v1", "http://10.0.0.2:9000",
          "http://cloud.example.test/v1"}) {
        for (const Lane lane : {Lane::main, Lane::librarian, Lane::vision})
            EXPECT_FALSE(ProviderRouting::configuration(true, QStringLiteral("t"),
                                                        market(QString::fromUtf8(backend)), lane))
                << backend;
    }
    EXPECT_TRUE(ProviderRouting::configuration(true, std::nullopt,
                                               market(QStringLiteral("http://127.0.0.1:9000")), Lane::main));

    MarketConfig noVision = market(QStringLiteral("https://c.test"));
    noVision.managedVisionModelID.clear();
    EXPECT_FALSE(ProviderRouting::configuration(true, std::nullopt, noVision, Lane::vision));
    EXPECT_TRUE(ProviderRouting::configuration(true, std::nullopt, noVision, Lane::main));
    EXPECT_TRUE(ProviderRouting::configuration(true, std::nullopt, noVision, Lane::librarian));

    for (const Lane lane : {Lane::main, Lane::librarian, Lane::vision})
        EXPECT_FALSE(ProviderRouting::configuration(false, QStringLiteral("t"),
                                                    market(QStringLiteral("https://c.test")), lane));
}

} // namespace
