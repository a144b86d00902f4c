#pragma once

#include "SettingsViewFixture.h"

#include "account/AuthState.h"
#include "support/BackendServer.h"
#include "support/FakeFileDialogs.h"
#include "ui/kit/Dialogs.h"
#include "ui/settings/AccountSettingsPage.h"
#include "ui/settings/AdvancedSettingsPage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

namespace wobblefen::test {

// The fake keyring, whose removals can be held back, so a sign-out stays running.
class HoldingSecretStore final : public SecretStore {
public:
    explicit HoldingSecretStore(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

    bool holdRemovals = false;

    QCoro::Task<std::optional<QString>> read(QString service, QString account) override {
        return m_inner->read(std::move(service), std::move(account));
    }
    QCoro::Task<void> write(QString service, QString account, QString value) override {
        return m_inner->write(std::move(service), std::move(account), std::move(value));
    }
    QCoro::Task<void> remove(QString service, QString account) override {
        while (holdRemovals)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await m_inner->remove(std::move(service), std::move(account));
    }

private:
    std::shared_ptr<SecretStore> m_inner;
};

// Answers the save dialog with `savePath` (nothing: cancelled) and keeps the errors shown.
class FakeDialogs final : public Dialogs {
public:
    QCoro::Task<std::optional<QString>> chooseSaveFile(QPointer<QWidget>, QString suggestedName) override {
        suggestedNames << suggestedName;
        co_return savePath;
    }
    void showError(QPointer<QWidget>, QString message) override { errors << message; }

    std::optional<QString> savePath;
    QStringList suggestedNames;
    QStringList errors;
};

// The settings window over a coordinator whose deployment points at the real backend in process.
class AccountAdvancedTest : public SettingsViewTest {
protected:
    AccountAdvancedTest() {
        keychain = std::make_shared<KeychainHelper>(holding);
        const QJsonObject market{{QStringLiteral("backendBaseUrl"), backend.baseUrl()}};
        marketDir.write(QStringLiteral("market.json"), QJsonDocument(market).toJson());
        environment.insert(QStringLiteral("MARKET_CONFIG_PATH"),
                           marketDir.file(QStringLiteral("market.json")));
    }

    // An account on the backend, and this data folder signed in to it as a sign-in leaves it.
    QString signIn(const QString& subject, const std::optional<QString>& email) {
        const QString id = backend.accounts().signInAccount(QStringLiteral("google"), subject, email);
        token = backend.sessions().createSession(id, 30 * 86400).token;
        writeAccount([&](AuthState& s) { s.accountID = id; });
        runTask(keychain->write(KeychainHelper::sessionTokenAccount, token));
        return id;
    }

    // auth.json as an earlier run left it; without a stored session it is shown as it stands.
    void writeAccount(const std::function<void(AuthState&)>& change) {
        AuthState state;
        change(state);
        dir.write(QStringLiteral("auth.json"), QJsonDocument(state.toJson().toObject()).toJson());
    }

    AccountSettingsPage& accountPage() {
        view().setSelectedCategory(SettingsCategory::account);
        settle();
        return *page<AccountSettingsPage>();
    }
    AdvancedSettingsPage& advancedPage() {
        view().setSelectedCategory(SettingsCategory::advanced);
        settle();
        auto* advanced = page<AdvancedSettingsPage>();
        advanced->setDialogs(dialogs);
        advanced->setFileDialogs(fileDialogs);
        return *advanced;
    }

    bool shown(const QString& name) const {
        QWidget* widget = view().findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(view().currentPage());
    }
    QString text(const QString& name) const {
        if (auto* label = view().findChild<QLabel*>(name))
            return label->text();
        if (auto* button = view().findChild<QAbstractButton*>(name))
            return button->text();
        return QStringLiteral("<no %1>").arg(name);
    }

    BackendServer backend;
    TempDataDir marketDir;
    std::shared_ptr<HoldingSecretStore> holding = std::make_shared<HoldingSecretStore>(heldSecrets);
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeFileDialogs> fileDialogs = std::make_shared<FakeFileDialogs>();
    QString token;
};

} // namespace wobblefen::test
