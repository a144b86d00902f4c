#pragma once

#include "LanesFixture.h"

#include "account/AuthState.h"
#include "core/Json.h"
#include "records/KeychainHelper.h"
#include "support/BackendServer.h"
#include "support/RunTask.h"

#include <QJsonDocument>

namespace wobblefen::test {

// Coordinators of one or more computers against the real backend in process; each computer is a
// data folder, signed in to an account as a sign-in leaves it (auth.json and the keyring token).
class AccountTest : public LanesTest {
protected:
    struct Account {
        QString id;
        QString token;
    };

    AccountTest() {
        // Local file dates are real, so the clocks start at the real time.
        clock->set(wholeSeconds(QDateTime::currentDateTimeUtc()));
        clock->setTimeZone(QTimeZone::utc());
        backend.clock().set(clock->now());
        writeMarket(backend.baseUrl());
    }

    Account account(const QString& subject) {
        Account made;
        made.id = backend.accounts().signInAccount(QStringLiteral("google"), subject, std::nullopt);
        made.token = backend.sessions().createSession(made.id, 30 * 86400).token;
        return made;
    }

    // Leaves `folder` signed in to the account, for the next coordinator built over it.
    void signIn(const TempDataDir& folder, const std::shared_ptr<KeychainHelper>& keyring,
                const Account& who) {
        AuthState state;
        state.accountID = who.id;
        folder.write(QStringLiteral("auth.json"), QJsonDocument(state.toJson().toObject()).toJson());
        runTask(keyring->write(KeychainHelper::sessionTokenAccount, who.token));
    }

    // A coordinator over another data folder with its own keyring, as a second computer.
    std::unique_ptr<VovCoordinator> makeOther(const TempDataDir& folder,
                                              const std::shared_ptr<KeychainHelper>& keyring) {
        VovCoordinatorDependencies dependencies;
        dependencies.clock = clock;
        dependencies.scheduler = scheduler;
        dependencies.keychain = keyring;
        dependencies.frontmost = frontmost;
        dependencies.permissions = permissions;
        dependencies.environment = Environment{
            {QStringLiteral("MARKET_CONFIG_PATH"), marketDir.file(QStringLiteral("market.json"))}};
        return std::make_unique<VovCoordinator>(folder.path(), dependencies);
    }

    BackendServer backend;
};

} // namespace wobblefen::test
