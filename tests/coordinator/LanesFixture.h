#pragma once

#include "CoordinatorFixture.h"
#include "core/Environment.h"
#include "support/FakeModelServer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wobblefen::test {

// A coordinator over a temp folder whose environment and deployment configuration the test sets.
class LanesTest : public CoordinatorTest {
protected:
    // No managed lane unless a test writes one.
    LanesTest() { writeMarket(QString()); }

    // A deployment whose managed lanes are all on at `backend` (none: all off).
    void writeMarket(const QString& backend, const QString& mainModel = QStringLiteral("managed-main"),
                     const QString& librarianModel = QStringLiteral("managed-librarian"),
                     const QString& visionModel = QStringLiteral("managed-vision")) {
        const QJsonObject market{{QStringLiteral("backendBaseUrl"), backend},
                                 {QStringLiteral("managedMainModelID"), mainModel},
                                 {QStringLiteral("managedLibrarianModelID"), librarianModel},
                                 {QStringLiteral("managedVisionModelID"), visionModel}};
        marketDir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
    }

    std::unique_ptr<VovCoordinator> makeWith(Environment environment) {
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"),
                           marketDir.file(QStringLiteral("market.json")));
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keychain;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        dependencies.environment = std::move(environment);
        return std::make_unique<VovCoordinator>(dir.path(), dependencies);
    }

    // The direct main lane on the fake model server.
    Environment directMain() const {
        return {{QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model")},
                {QStringLiteral("MAIN_MODEL_BASE_URL"), server.baseURL().toString()},
                {QStringLiteral("MAIN_MODEL_API_KEY"), QStringLiteral("sk-test")}};
    }

    TempDataDir marketDir;
    FakeModelServer server;
};

} // namespace wobblefen::test
