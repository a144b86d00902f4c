#include "records/SettingsStore.h"

#include "core/Log.h"
#include "wire/EndpointPolicy.h"

#include <QDir>
#include <QUrl>

namespace wobblefen {

const QString SettingsStore::kDefaultEndpoint = QStringLiteral("https://api.deepinfra.com/v1/openai");
const QString SettingsStore::kDefaultProvider = QStringLiteral("deepinfra");
const QString SettingsStore::kDefaultLibrarianModelID = QStringLiteral("deepseek-ai/DeepSeek-V4-Flash");

namespace {

const QString kMainKey = QStringLiteral("MAIN_MODEL_API_KEY");
const QString kMainBaseURL = QStringLiteral("MAIN_MODEL_BASE_URL");
const QString kVisionBaseURL = QStringLiteral("VISION_MODEL_BASE_URL");
const QString kVisionKey = QStringLiteral("VISION_MODEL_API_KEY");
const QString kLibrarianKey = QStringLiteral("LIBRARIAN_MODEL_API_KEY");
const QString kMemeKey = QStringLiteral("MEME_MODEL_API_KEY");
const QString kDefaultEndpointName = QStringLiteral("the default model endpoint");

// Two spellings of one endpoint (a trailing slash, a capitalised host) count as the same.
bool sameEndpoint(const QString& a, const QString& b) {
    const auto normalised = [](const QString& text) {
        return QUrl(text, QUrl::StrictMode).adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    };
    const QUrl left = normalised(a);
    return left.isValid() && left == normalised(b);
}

QCoro::Task<std::optional<QString>> tokenFromKeyringOrEnvironment(QCoro::Task<std::optional<QString>> stored,
                                                                  std::optional<QString> fallback) {
    const std::optional<QString> item = co_await std::move(stored);
    if (item && !item->isEmpty())
        co_return item;
    co_return fallback;
}

QCoro::Task<std::optional<QString>> nothing() {
    co_return std::nullopt;
}

} // namespace

SettingsStore::SettingsStore(const QString& directory, std::shared_ptr<KeychainHelper> keychain,
                             const Clock& clock, QObject* parent)
    : QObject(parent), m_keychain(std::move(keychain)) {
    if (!directory.isEmpty()) {
        m_file.emplace(QDir(directory).filePath(QStringLiteral("settings.json")), clock);
        if (auto loaded = m_file->load<VovSettings>())
            m_settings = std::move(*loaded);
    }
    // The password managers stay excluded even when a file lost them; the next save keeps them.
    for (const QString& id : VovSettings::defaultExcludedBundleIDs()) {
        if (!m_settings.excludedBundleIDs.contains(id))
            m_settings.excludedBundleIDs << id;
    }
}

void SettingsStore::update(const std::function<void(VovSettings&)>& change) {
    change(m_settings);
    if (m_file)
        m_file->saveLogged(m_settings, QStringLiteral("settings"));
    Q_EMIT changed();
}

bool SettingsStore::isPaused(const QDateTime& at) const {
    return m_settings.pausedIndefinitely || (m_settings.pausedUntil && *m_settings.pausedUntil > at);
}

// ---- Endpoints and keys -----------------------------------------------------------------------

SettingsStore::Endpoint SettingsStore::mainEndpoint(const Environment& environment) const {
    if (const auto url = environmentValue(environment, kMainBaseURL))
        return {kMainBaseURL, *url};
    return {kDefaultEndpointName, kDefaultEndpoint};
}

// A lane that borrows the main key goes where the main lane goes: the user who pointed the main
// lane at a service of their choosing never has that key (nor what the lane sends) delivered to
// the default endpoint instead. A lane with a key of its own keeps the default endpoint.
SettingsStore::Endpoint SettingsStore::visionEndpoint(const Environment& environment) const {
    if (const auto url = environmentValue(environment, kVisionBaseURL))
        return {kVisionBaseURL, *url};
    if (!environmentValue(environment, kVisionKey))
        return mainEndpoint(environment);
    return {kDefaultEndpointName, kDefaultEndpoint};
}

SettingsStore::Endpoint SettingsStore::helperEndpoint(const Environment& environment,
                                                      const QString& keyVariable) const {
    if (!environmentValue(environment, keyVariable))
        return mainEndpoint(environment);
    return {kDefaultEndpointName, kDefaultEndpoint};
}

LibrarianModelConfig SettingsStore::helperModel(const Environment& environment,
                                                const QString& keyVariable) const {
    const Endpoint endpoint = helperEndpoint(environment, keyVariable);
    std::optional<QString> model = environmentValue(environment, QStringLiteral("LIBRARIAN_MODEL_ID"));
    // The default librarian model is one of the default endpoint's; elsewhere the main model serves.
    if (!model && !sameEndpoint(endpoint.url, kDefaultEndpoint))
        model = environmentValue(environment, QStringLiteral("MAIN_MODEL_ID"));
    return {endpoint.url, model.value_or(kDefaultLibrarianModelID), kLibrarianTemperature,
            kLibrarianMaxOutputTokens};
}

SettingsStore::Endpoint SettingsStore::canvasEndpoint(const Environment& environment) const {
    const QString url = resolvedCanvasBaseURL(environment);
    const bool fromEnvironment = url != m_settings.canvasBaseURL;
    return {fromEnvironment ? QStringLiteral("CANVAS_BASE_URL") : QStringLiteral("canvasBaseURL"), url};
}

bool SettingsStore::mayReceiveSecret(const Endpoint& endpoint) const {
    const auto problem = EndpointPolicy::secretProblem(endpoint.name, endpoint.url);
    if (!problem)
        return true;
    if (!m_loggedProblems.contains(*problem)) {
        m_loggedProblems.insert(*problem);
        rurezLog(QStringLiteral("withholding a key or token"), *problem);
    }
    return false;
}

std::optional<QString> SettingsStore::keyFor(const Endpoint& endpoint, std::optional<QString> key) const {
    if (!key || !mayReceiveSecret(endpoint))
        return std::nullopt;
    return key;
}

std::optional<QString> SettingsStore::laneKey(const Environment& environment, const QString& variable,
                                              const Endpoint& endpoint) const {
    if (const auto own = environmentValue(environment, variable))
        return keyFor(endpoint, own);
    // The main key goes only where the main lane's requests go.
    if (!sameEndpoint(endpoint.url, mainEndpoint(environment).url))
        return std::nullopt;
    return keyFor(endpoint, environmentValue(environment, kMainKey));
}

std::optional<QString> SettingsStore::mainAPIKey(const Environment& environment) const {
    return keyFor(mainEndpoint(environment), environmentValue(environment, kMainKey));
}

std::optional<QString> SettingsStore::librarianAPIKey(const Environment& environment) const {
    return laneKey(environment, kLibrarianKey, helperEndpoint(environment, kLibrarianKey));
}

std::optional<QString> SettingsStore::memeAPIKey(const Environment& environment) const {
    return laneKey(environment, kMemeKey, helperEndpoint(environment, kMemeKey));
}

std::optional<QString> SettingsStore::visionAPIKey(const Environment& environment) const {
    return laneKey(environment, kVisionKey, visionEndpoint(environment));
}

QStringList SettingsStore::configurationProblems(const Environment& environment) const {
    QStringList problems;
    const auto note = [&problems](const Endpoint& endpoint, bool hasSecret) {
        if (!hasSecret)
            return;
        if (const auto problem = EndpointPolicy::secretProblem(endpoint.name, endpoint.url);
            problem && !problems.contains(*problem))
            problems << *problem;
    };
    const bool mainKey = environmentValue(environment, kMainKey).has_value();
    note(mainEndpoint(environment), mainKey);
    note(visionEndpoint(environment),
         environmentValue(environment, kVisionKey).has_value() ||
             (mainKey && sameEndpoint(visionEndpoint(environment).url, mainEndpoint(environment).url)));
    // Whether a Canvas token exists is the keyring's business; the URL alone decides here.
    note(canvasEndpoint(environment), true);
    return problems;
}

// ---- Tokens -----------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> SettingsStore::canvasAPIToken(Environment environment) const {
    // Everything that needs the store happens before the first suspension.
    if (!mayReceiveSecret(canvasEndpoint(environment)))
        return nothing();
    return tokenFromKeyringOrEnvironment(m_keychain->read(KeychainHelper::canvasAPITokenAccount),
                                         environmentValue(environment, QStringLiteral("CANVAS_API_TOKEN")));
}

QCoro::Task<std::optional<QString>> SettingsStore::classroomAccessToken(Environment environment) const {
    // GOOGLE_CLASSROOM_ACCESS_TOKEN wins whenever it is present at all, even empty.
    const QString chosen = environment.contains(QStringLiteral("GOOGLE_CLASSROOM_ACCESS_TOKEN"))
                               ? QStringLiteral("GOOGLE_CLASSROOM_ACCESS_TOKEN")
                               : QStringLiteral("CLASSROOM_API_TOKEN");
    return tokenFromKeyringOrEnvironment(m_keychain->read(KeychainHelper::classroomTokenAccount),
                                         environmentValue(environment, chosen));
}

QCoro::Task<void> SettingsStore::setCanvasAPIToken(std::optional<QString> token) const {
    if (token && !token->isEmpty())
        return m_keychain->write(KeychainHelper::canvasAPITokenAccount, *token);
    return m_keychain->remove(KeychainHelper::canvasAPITokenAccount);
}

QCoro::Task<void> SettingsStore::setClassroomAccessToken(std::optional<QString> token) const {
    if (token && !token->isEmpty())
        return m_keychain->write(KeychainHelper::classroomTokenAccount, *token);
    return m_keychain->remove(KeychainHelper::classroomTokenAccount);
}

// ---- Resolved configurations ------------------------------------------------------------------

QString SettingsStore::resolvedCanvasBaseURL(const Environment& environment) const {
    const auto fromEnvironment = environmentValue(environment, QStringLiteral("CANVAS_BASE_URL"));
    if (fromEnvironment && m_settings.canvasBaseURL == VovSettings::defaultCanvasBaseURL())
        return *fromEnvironment;
    return m_settings.canvasBaseURL;
}

MainModelConfig SettingsStore::resolvedMainModel(const Environment& environment) const {
    return {environmentValue(environment, QStringLiteral("MAIN_MODEL_PROVIDER")).value_or(kDefaultProvider),
            mainEndpoint(environment).url,
            environmentValue(environment, QStringLiteral("MAIN_MODEL_ID")).value_or(QString()),
            kModelMaxOutputTokens};
}

std::optional<MainModelConfig> SettingsStore::resolvedVisionModel(const Environment& environment) const {
    const auto model = environmentValue(environment, QStringLiteral("VISION_MODEL_ID"));
    if (!model)
        return std::nullopt;
    return MainModelConfig{
        environmentValue(environment, QStringLiteral("VISION_MODEL_PROVIDER")).value_or(kDefaultProvider),
        visionEndpoint(environment).url, *model, kModelMaxOutputTokens};
}

LibrarianModelConfig SettingsStore::resolvedLibrarianModel(const Environment& environment) const {
    return helperModel(environment, kLibrarianKey);
}

LibrarianModelConfig SettingsStore::resolvedMemeModel(const Environment& environment) const {
    // The meme classifier has no model variable of its own, only a key.
    return helperModel(environment, kMemeKey);
}

} // namespace wobblefen
