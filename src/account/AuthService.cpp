#include "account/AuthService.h"

#include "account/ActivationURL.h"
#include "account/AuthMeResponse.h"
#include "account/AuthSignInResponse.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/ServerReason.h"
#include "core/Text.h"
#include "wire/EndpointPolicy.h"
#include "wire/Pkce.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>

#include <QCoroNetworkReply>

namespace wobblefen {

namespace {

constexpr int kRequestTimeoutMs = 30 * 1000;
constexpr int kQuotedCharacters = 200;

// An ISO-8601 internet date-time, first with fractional seconds, then without; whole seconds
// kept, as auth.json stores them.
std::optional<QDateTime> parseInternetDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    static const QRegularExpression withFraction(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d+(Z|[+-]\\d{2}:\\d{2})$"));
    static const QRegularExpression withoutFraction(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    for (const QRegularExpression* form : {&withFraction, &withoutFraction}) {
        if (!form->match(*text).hasMatch())
            continue;
        const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (time.isValid())
            return wholeSeconds(time);
    }
    return std::nullopt;
}

QString backendBase(const QString& backendBaseUrl) {
    QString base = backendBaseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QString decoderMessage(const Error& e) {
    return Text::graphemePrefix(e.description(), kQuotedCharacters);
}

template <typename T> std::optional<T> decodeReply(const QByteArray& bytes, QString* problem) {
    try {
        return T::fromJson(decodeJsonDocument(bytes));
    } catch (const Error& e) {
        *problem = decoderMessage(e);
    }
    return std::nullopt;
}

} // namespace

AuthService::AuthService(std::optional<QString> directory, QNetworkAccessManager* network,
                         MarketConfig config, std::shared_ptr<KeychainHelper> keychain,
                         std::shared_ptr<const Clock> clock, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_network(network), m_keychain(std::move(keychain)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
    if (directory) {
        m_store.emplace(QDir(*directory).filePath(QStringLiteral("auth.json")));
        m_state = m_store->load<AuthState>().value_or(AuthState());
    }
}

QCoro::Task<std::optional<QString>> AuthService::sessionToken() {
    if (m_cachedToken && !m_cachedToken->isEmpty()) {
        // QCoro moves what co_return is given: hand back a copy, or the cache would be emptied.
        const std::optional<QString> cached = m_cachedToken;
        co_return cached;
    }
    const QPointer<AuthService> self(this);
    const std::shared_ptr<KeychainHelper> keychain = m_keychain;
    const std::optional<QString> stored = co_await keychain->read(KeychainHelper::sessionTokenAccount);
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    if (self)
        m_cachedToken = stored;
    co_return stored;
}

const QString AuthService::kNoAccountServer = QStringLiteral("No account server is set up for this build.");

QUrl AuthService::beginWebSignIn() {
    // Without a backend the page would be a bare path, which no browser can open.
    if (!m_config.hasBackend())
        return QUrl();
    PendingSignIn pending{Pkce::makeState(), Pkce::makeVerifier(), m_clock->now()};
    const QUrl url = ActivationURL::webSignInURL(m_config.backendBaseUrl, pending.state,
                                                 Pkce::challenge(pending.verifier));
    m_pendingSignIns.append(std::move(pending));
    while (m_pendingSignIns.size() > kMaxPendingSignIns)
        m_pendingSignIns.removeFirst();
    return url;
}

bool AuthService::isCurrent(const PendingSignIn& pending) const {
    const qint64 age = pending.startedAt.secsTo(m_clock->now());
    return age >= 0 && age <= kSignInLifetimeSeconds;
}

bool AuthService::awaitsHandoff(const QString& state) const {
    if (state.isEmpty())
        return false;
    return std::any_of(m_pendingSignIns.begin(), m_pendingSignIns.end(), [&](const PendingSignIn& pending) {
        return pending.state == state && isCurrent(pending);
    });
}

QCoro::Task<AuthService::Result> AuthService::exchangeHandoff(QString code, QString state) {
    if (code.isEmpty())
        co_return Result{std::nullopt, AuthError::notConfigured(QStringLiteral("empty handoff code"))};
    // Sign-ins past their time are forgotten; each other one is handed back once, and a state
    // nobody here started is refused.
    m_pendingSignIns.removeIf([this](const PendingSignIn& pending) { return !isCurrent(pending); });
    std::optional<PendingSignIn> pending;
    for (qsizetype i = 0; i < m_pendingSignIns.size(); ++i) {
        if (!state.isEmpty() && m_pendingSignIns[i].state == state) {
            pending = m_pendingSignIns.takeAt(i);
            break;
        }
    }
    if (!pending)
        co_return Result{std::nullopt, AuthError::invalidToken()};
    QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("code_verifier"), pending->verifier}};
    co_return co_await completeSignIn(QStringLiteral("/auth/exchange"), std::move(body), std::nullopt);
}

QCoro::Task<AuthService::Result> AuthService::signIn(AuthProvider provider, QString idToken) {
    if (idToken.isEmpty())
        co_return Result{std::nullopt, AuthError::notConfigured(QStringLiteral("empty ID token"))};
    QJsonObject body{{QStringLiteral("idToken"), idToken}};
    co_return co_await completeSignIn(QStringLiteral("/auth/") + enumName(provider), std::move(body),
                                      provider);
}

QCoro::Task<AuthService::Result> AuthService::completeSignIn(QString path, QJsonObject body,
                                                             std::optional<AuthProvider> provider) {
    const QPointer<AuthService> self(this);
    const Reply reply =
        co_await send(path, QByteArrayLiteral("POST"), std::move(body), std::nullopt, provider);
    if (!self)
        co_return Result{std::nullopt, AuthError::cancelled()};
    if (reply.error)
        co_return recordFailure(*reply.error);

    QString problem;
    const std::optional<AuthSignInResponse> response = decodeReply<AuthSignInResponse>(*reply.data, &problem);
    if (!response)
        co_return recordFailure(AuthError::decoding(problem));
    if (response->sessionToken.isEmpty() || response->accountID.isEmpty())
        co_return recordFailure(AuthError::decoding(QStringLiteral("empty sessionToken or accountID")));

    m_cachedToken = response->sessionToken;
    const std::shared_ptr<KeychainHelper> keychain = m_keychain;
    co_await keychain->write(KeychainHelper::sessionTokenAccount, response->sessionToken);
    if (!self)
        co_return Result{std::nullopt, AuthError::cancelled()};
    m_state.accountID = response->accountID;
    m_state.email = response->email;
    m_state.expiresAt = parseInternetDate(response->expiresAt);
    m_state.lastError.reset();
    if (provider)
        m_state.providers = QStringList{enumName(*provider)};
    persist();
    co_return Result{m_state, std::nullopt};
}

AuthService::Result AuthService::recordFailure(const AuthError& error) {
    m_state.lastError = error.description();
    persist();
    return Result{std::nullopt, error};
}

QCoro::Task<AuthService::Result> AuthService::refreshFromServer() {
    const QPointer<AuthService> self(this);
    const std::optional<QString> token = co_await sessionToken();
    if (!self)
        co_return Result{std::nullopt, AuthError::cancelled()};
    if (!token)
        co_return Result{std::nullopt, AuthError::notConfigured(QStringLiteral("no session token"))};

    const Reply reply =
        co_await send(QStringLiteral("/auth/me"), QByteArrayLiteral("GET"), std::nullopt, token);
    if (!self)
        co_return Result{std::nullopt, AuthError::cancelled()};
    if (reply.error) {
        if (reply.error->kind() == AuthError::Kind::sessionExpired) {
            co_await clearSession();
            // The session ended here too, whether or not the service is still around.
        }
        co_return Result{std::nullopt, *reply.error};
    }
    QString problem;
    const std::optional<AuthMeResponse> response = decodeReply<AuthMeResponse>(*reply.data, &problem);
    if (!response)
        co_return Result{std::nullopt, AuthError::decoding(problem)};
    m_state.accountID = response->accountID;
    m_state.email = response->email;
    m_state.providers = response->providers.value_or(QStringList());
    m_state.createdAt = parseInternetDate(response->createdAt);
    m_state.lastError.reset();
    persist();
    co_return Result{m_state, std::nullopt};
}

QCoro::Task<void> AuthService::logout() {
    const QPointer<AuthService> self(this);
    const std::optional<QString> token = co_await sessionToken();
    if (!self)
        co_return;
    if (token) {
        co_await send(QStringLiteral("/auth/logout"), QByteArrayLiteral("POST"), std::nullopt, token);
        if (!self)
            co_return;
    }
    co_await clearSession();
}

QCoro::Task<void> AuthService::clearSession() {
    m_cachedToken.reset();
    m_state = AuthState();
    persist();
    const std::shared_ptr<KeychainHelper> keychain = m_keychain;
    co_await keychain->remove(KeychainHelper::sessionTokenAccount);
}

void AuthService::persist() {
    if (m_store)
        m_store->saveLogged(m_state, QStringLiteral("auth state"));
}

QCoro::Task<AuthService::Reply> AuthService::send(QString path, QByteArray method,
                                                  std::optional<QJsonObject> json,
                                                  std::optional<QString> bearer,
                                                  std::optional<AuthProvider> signInMethod) {
    const QUrl url(backendBase(m_config.backendBaseUrl) + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        co_return Reply{std::nullopt, AuthError::notConfigured(QStringLiteral("bad backend URL: ") +
                                                               m_config.backendBaseUrl)};
    // Codes, identity tokens and session tokens never travel in the clear, except to this computer.
    if (const auto problem =
            EndpointPolicy::secretProblem(QStringLiteral("the backend URL"), m_config.backendBaseUrl))
        co_return Reply{std::nullopt, AuthError::notConfigured(*problem)};
    const QPointer<QNetworkAccessManager> network = m_network;
    if (!network)
        co_return Reply{std::nullopt, AuthError::http(-1, QStringLiteral("no network access"))};

    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    QByteArray body;
    if (json) {
        request.setRawHeader("Content-Type", "application/json");
        body = QJsonDocument(*json).toJson(QJsonDocument::Compact);
    }
    if (bearer)
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());

    QNetworkReply* const reply = network->sendCustomRequest(request, method, body);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });
    co_await qCoro(reply).waitForFinished();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return Reply{std::nullopt, AuthError::http(-1, reply->errorString())};
        co_return Reply{std::nullopt, AuthError::http(-1, QString())};
    }
    const int status = statusAttribute.toInt();
    const QByteArray data = reply->readAll();
    if (status >= 200 && status <= 299)
        co_return Reply{data, std::nullopt};
    // A 503 that says when to come back is a busy server (work that got no thread, a database
    // that is down), not a sign-in method it lacks.
    if (status == 503 && !reply->rawHeader("Retry-After").trimmed().isEmpty())
        co_return Reply{std::nullopt, AuthError::serverBusy()};
    // Only a sign-in with a method's own token can be refused for the method; any other request
    // says what failed.
    if (status == 503 && signInMethod)
        co_return Reply{std::nullopt, AuthError::providerNotConfigured(enumName(*signInMethod))};
    if (status == 401)
        co_return Reply{std::nullopt, bearer ? AuthError::sessionExpired() : AuthError::invalidToken()};
    co_return Reply{std::nullopt, AuthError::http(status, serverReason(data, kQuotedCharacters))};
}

} // namespace wobblefen
