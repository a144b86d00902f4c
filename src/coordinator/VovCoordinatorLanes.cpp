// Which model serves each use: the managed lane of the maker's backend when the deployment offers
// it, else a direct endpoint configured in the environment, else none. Nothing is cached, so a new
// environment, deployment configuration or session takes effect at the next request.
#include "coordinator/VovCoordinator.h"

#include "account/AuthService.h"
#include "llm/OpenAICompatibleProvider.h"
#include "records/MarketConfig.h"
#include "records/SettingsStore.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace wobblefen {

namespace {

std::optional<QUrl> parsedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

// A direct endpoint's configuration, or none without a key (the settings store hands one out only
// for an https endpoint, or http to this machine) or a readable base URL.
std::optional<LLMConfiguration> directConfiguration(QString providerName, const QString& baseURL,
                                                    QString modelID, std::optional<QString> apiKey) {
    const auto url = parsedURL(baseURL);
    if (!apiKey || !url)
        return std::nullopt;
    return LLMConfiguration{.providerName = std::move(providerName),
                            .baseURL = *url,
                            .modelID = std::move(modelID),
                            .apiKey = std::move(*apiKey),
                            .includeStreamUsage = true};
}

} // namespace

std::shared_ptr<LLMProvider> VovCoordinator::provider(LLMConfiguration configuration) const {
    return std::make_shared<OpenAICompatibleProvider>(std::move(configuration), m_services.modelNetwork.get(),
                                                      OpenAICompatibleProvider::kDefaultRequestTimeout);
}

QCoro::Task<std::optional<LLMConfiguration>>
VovCoordinator::managedConfiguration(ProviderRouting::Lane lane) {
    QPointer<VovCoordinator> self(this);
    std::optional<QString> token = co_await m_services.auth->sessionToken();
    if (!self)
        co_return std::nullopt;
    co_return ProviderRouting::configuration(true, std::move(token), MarketConfig::load(environment()), lane);
}

QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::makeMainProvider() {
    if (m_mainProviderOverride) {
        // QCoro moves what co_return is given: hand back a copy, or the override would be lost.
        const std::shared_ptr<LLMProvider> provider = m_mainProviderOverride;
        co_return provider;
    }
    QPointer<VovCoordinator> self(this);
    auto managed = co_await managedConfiguration(ProviderRouting::Lane::main);
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    if (managed)
        co_return provider(std::move(*managed));
    const Environment env = environment();
    const MainModelConfig model = m_services.settings->resolvedMainModel(env);
    if (model.modelID.isEmpty())
        co_return std::shared_ptr<LLMProvider>();
    const auto direct = directConfiguration(model.provider, model.baseURL, model.modelID,
                                            m_services.settings->mainAPIKey(env));
    co_return direct ? provider(*direct) : std::shared_ptr<LLMProvider>();
}

QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::makeVisionProvider() {
    QPointer<VovCoordinator> self(this);
    auto managed = co_await managedConfiguration(ProviderRouting::Lane::vision);
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    if (managed)
        co_return provider(std::move(*managed));
    const Environment env = environment();
    const auto model = m_services.settings->resolvedVisionModel(env);
    if (!model || model->modelID.isEmpty())
        co_return std::shared_ptr<LLMProvider>();
    const auto direct = directConfiguration(model->provider, model->baseURL, model->modelID,
                                            m_services.settings->visionAPIKey(env));
    co_return direct ? provider(*direct) : std::shared_ptr<LLMProvider>();
}

QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::makeLibrarianProvider() {
    QPointer<VovCoordinator> self(this);
    auto managed = co_await managedConfiguration(ProviderRouting::Lane::librarian);
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    if (managed)
        co_return provider(std::move(*managed));
    const Environment env = environment();
    const LibrarianModelConfig model = m_services.settings->resolvedLibrarianModel(env);
    const auto direct = directConfiguration(SettingsStore::kDefaultProvider, model.baseURL, model.modelID,
                                            m_services.settings->librarianAPIKey(env));
    co_return direct ? provider(*direct) : std::shared_ptr<LLMProvider>();
}

// The meme classifier rides the managed main lane, and otherwise the librarian's direct model.
QCoro::Task<std::shared_ptr<LLMProvider>> VovCoordinator::makeMemeProvider() {
    QPointer<VovCoordinator> self(this);
    auto managed = co_await managedConfiguration(ProviderRouting::Lane::main);
    if (!self)
        co_return std::shared_ptr<LLMProvider>();
    if (managed)
        co_return provider(std::move(*managed));
    const Environment env = environment();
    const LibrarianModelConfig model = m_services.settings->resolvedMemeModel(env);
    const auto direct = directConfiguration(QStringLiteral("meme"), model.baseURL, model.modelID,
                                            m_services.settings->memeAPIKey(env));
    co_return direct ? provider(*direct) : std::shared_ptr<LLMProvider>();
}

// The notes backend rides the deployment's backend with the account's session, read at every
// request.
QCoro::Task<std::optional<NotesBackendConfig>> VovCoordinator::makeNotesBackendConfig() {
    return notesBackendConfigOf(QPointer<VovCoordinator>(this));
}

QCoro::Task<std::optional<NotesBackendConfig>>
VovCoordinator::notesBackendConfigOf(QPointer<VovCoordinator> self) {
    if (!self)
        co_return std::nullopt;
    const std::optional<QUrl> url = notesBackendURL(MarketConfig::load(self->environment()).backendBaseUrl);
    if (!url)
        co_return std::nullopt;
    std::optional<QString> token = co_await self->m_services.auth->sessionToken();
    if (!self)
        co_return std::nullopt;
    co_return NotesBackendConfig{*url, std::move(token)};
}

} // namespace wobblefen
