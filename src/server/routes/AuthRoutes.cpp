#include "server/routes/AuthRoutes.h"

#include "core/Json.h"
#include "core/Log.h"
#include "server/routes/Router.h"
#include "server/signin/OpenIDProvider.h"
#include "server/signin/ProviderConfig.h"
#include "server/storage/AccountStore.h"
#include "server/storage/DatabasePool.h"
#include "server/storage/SessionStore.h"
#include "wire/Pkce.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <variant>

namespace wobblefen::server {

namespace {

const QByteArray kFlowCookie = QByteArrayLiteral("wobblefen_signin");
const QStringList kKnownProviders{QStringLiteral("apple"), QStringLiteral("google")};

const QString kFlowRefused =
    QStringLiteral("This sign-in could not be verified \u2014 start again from the app");
const QString kCodeRefused = QStringLiteral("The sign-in code was not accepted");
const QString kNotSignedIn = QStringLiteral("Not signed in");

void ensureAlive(const Lifetime& lifetime) {
    if (!lifetime.alive())
        throw ServerStopping();
}

// What the app sends along to the sign-in page: its state and its S256 challenge.
struct AppSignIn {
    QString state;
    QString challenge;
};

std::variant<AppSignIn, ServerResponse> readAppSignIn(const ServerRequest& request) {
    static const QRegularExpression stateForm(QStringLiteral("^[A-Za-z0-9._~-]{16,512}$"));
    const QString state = request.queryItem(QStringLiteral("state")).value_or(QString());
    if (!stateForm.match(state).hasMatch())
        return ServerResponse::error(400, QStringLiteral("The sign-in link has no valid state"));
    const QString challenge = request.queryItem(QStringLiteral("code_challenge")).value_or(QString());
    if (!Pkce::isWellFormedChallenge(challenge))
        return ServerResponse::error(400, QStringLiteral("The sign-in link has no valid code_challenge"));
    if (request.queryItem(QStringLiteral("code_challenge_method")) != QStringLiteral("S256"))
        return ServerResponse::error(400,
                                     QStringLiteral("The sign-in link must use code_challenge_method S256"));
    return AppSignIn{state, challenge};
}

QString providerUnavailable(const QString& displayName) {
    return QStringLiteral("Sign in with ") + displayName +
           QStringLiteral(" isn't available yet (server not configured)");
}

// The request body as a JSON object, or the 400 that says why it is not one.
std::variant<QJsonObject, ServerResponse> jsonObjectBody(const ServerRequest& request) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ServerResponse::error(400, QStringLiteral("The request body must be a JSON object"));
    return document.object();
}

// A string member: nothing when absent or null, the 400 when of another type.
std::variant<std::optional<QString>, ServerResponse> stringMember(const QJsonObject& object,
                                                                  const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return ServerResponse::error(400, QStringLiteral("\"%1\" must be a string").arg(key));
    return std::optional<QString>(value.toString());
}

// The browser flow's own secrets and the app's part, kept in the browser between the redirect
// to the provider and the callback.
struct FlowCookie {
    QString provider;
    QString state;
    QString nonce;
    QString verifier;
    QString appState;
    QString appChallenge;

    QByteArray encode() const {
        const QJsonObject o{{QStringLiteral("p"), provider},  {QStringLiteral("s"), state},
                            {QStringLiteral("n"), nonce},     {QStringLiteral("v"), verifier},
                            {QStringLiteral("as"), appState}, {QStringLiteral("ac"), appChallenge}};
        return Pkce::base64Url(QJsonDocument(o).toJson(QJsonDocument::Compact)).toLatin1();
    }

    static std::optional<FlowCookie> decode(const QByteArray& text) {
        bool ok = false;
        const QByteArray json = Pkce::fromBase64Url(text, &ok);
        const QJsonObject o = QJsonDocument::fromJson(json).object();
        FlowCookie c{o.value(QStringLiteral("p")).toString(),  o.value(QStringLiteral("s")).toString(),
                     o.value(QStringLiteral("n")).toString(),  o.value(QStringLiteral("v")).toString(),
                     o.value(QStringLiteral("as")).toString(), o.value(QStringLiteral("ac")).toString()};
        if (!ok || c.provider.isEmpty() || c.state.isEmpty() || c.nonce.isEmpty() || c.verifier.isEmpty() ||
            c.appState.isEmpty() || c.appChallenge.isEmpty())
            return std::nullopt;
        return c;
    }
};

// A provider step that failed because the server had no thread for it is answered as other such
// work is: 503, to be tried again shortly.
constexpr int kBusyRetrySeconds = 5;

// A failed provider step: logged, and answered 502 when the provider could not be reached, 503
// when the server could not reach out for want of a thread, else with the route's own refusal.
ServerResponse providerFailure(const ProviderError& failure, int refusedStatus,
                               const QString& refusedReason) {
    rurezLog(QStringLiteral("sign-in refused"), failure.description());
    switch (failure.kind()) {
    case ProviderError::Kind::busy: {
        ServerResponse response =
            ServerResponse::error(503, QStringLiteral("The server is busy \u2014 try again shortly"));
        response.withHeader("Retry-After", QByteArray::number(kBusyRetrySeconds));
        return response;
    }
    case ProviderError::Kind::unreachable:
        return ServerResponse::error(
            502, QStringLiteral("The sign-in service could not be reached \u2014 try again"));
    case ProviderError::Kind::refused:
    case ProviderError::Kind::invalidToken:
        break;
    }
    return ServerResponse::error(refusedStatus, refusedReason);
}

ServerResponse withCookie(ServerResponse response, const QByteArray& setCookie) {
    response.withHeader("Set-Cookie", setCookie);
    return response;
}

// The app's hand-off URL; the code is base64url and the state unreserved text, so neither needs
// escaping.
QByteArray handoffLocation(const QString& code, const QString& appState) {
    QByteArray location = "wobblefen://auth?code=";
    location += code.toLatin1();
    location += "&state=";
    location += appState.toLatin1();
    return location;
}

bool sameSecret(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace

bool AuthRoutes::isKnownProvider(const QString& name) {
    return kKnownProviders.contains(name);
}

void AuthRoutes::addTo(Router& router) {
    const qint64 body = m_context.limits.maxBodyBytes;
    const auto add = [&](const char* method, const char* pattern,
                         QCoro::Task<ServerResponse> (AuthRoutes::*handler)(ServerRequest)) {
        router.add(
            Route{QByteArray(method), QString::fromLatin1(pattern),
                  [this, handler](ServerRequest request) { return (this->*handler)(std::move(request)); },
                  body, true});
    };
    add("GET", "/auth/signin", &AuthRoutes::signInPage);
    add("GET", "/auth/signin/<provider>", &AuthRoutes::startSignIn);
    add("GET", "/auth/callback/<provider>", &AuthRoutes::callback);
    add("POST", "/auth/callback/<provider>", &AuthRoutes::postedCallback);
    add("POST", "/auth/exchange", &AuthRoutes::exchange);
    add("GET", "/auth/me", &AuthRoutes::me);
    add("POST", "/auth/logout", &AuthRoutes::logout);
    add("POST", "/auth/<provider>", &AuthRoutes::providerSignIn);
}

OpenIDProvider* AuthRoutes::providerOf(const ServerRequest& request, ServerResponse* refusal) const {
    const QString name = request.parameters.value(0);
    if (!isKnownProvider(name)) {
        *refusal = ServerResponse::error(404, QStringLiteral("Unknown sign-in method"));
        return nullptr;
    }
    OpenIDProvider* provider = m_context.providers.value(name);
    if (!provider)
        *refusal =
            ServerResponse::error(503, providerUnavailable(ProviderConfig::defaults(name).displayName()));
    return provider;
}

QString AuthRoutes::callbackUrl(const QString& provider) const {
    return m_context.backendBaseUrl() + QStringLiteral("/auth/callback/") + provider;
}

QByteArray AuthRoutes::flowCookieHeader(const QByteArray& value, qint64 maxAgeSeconds) const {
    // Sent back only to the callback, never readable by scripts, and not sent along when
    // another site posts to the callback.
    QByteArray header = kFlowCookie;
    header += '=';
    header += value;
    header += "; Path=";
    header += (m_context.pathPrefix + QStringLiteral("/auth/callback/")).toUtf8();
    header += "; Max-Age=";
    header += QByteArray::number(maxAgeSeconds);
    header += "; HttpOnly; SameSite=Lax";
    if (m_context.secureCookies)
        header += "; Secure";
    return header;
}

QCoro::Task<ServerResponse> AuthRoutes::signInPage(ServerRequest request) {
    const auto app = readAppSignIn(request);
    if (const auto* refusal = std::get_if<ServerResponse>(&app))
        co_return *refusal;
    const AppSignIn& signIn = std::get<AppSignIn>(app);
    QString links;
    for (const QString& name : kKnownProviders) {
        const OpenIDProvider* provider = m_context.providers.value(name);
        if (!provider)
            continue;
        const QString href = QStringLiteral("signin/%1?state=%2&code_challenge=%3&code_challenge_method=S256")
                                 .arg(name, signIn.state, signIn.challenge);
        links += QStringLiteral("<p><a class=\"button\" href=\"%1\">Sign in with %2</a></p>")
                     .arg(htmlEscaped(href), htmlEscaped(provider->config().displayName()));
    }
    if (links.isEmpty())
        co_return ServerResponse::error(503, QStringLiteral("No sign-in method is set up on this server"));
    co_return ServerResponse::html(
        200, QStringLiteral(
                 "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                 "<meta name=\"viewport\" content=\"width=device-width\"><title>Sign in to Wobblefen</title>"
                 "<style>body{font-family:sans-serif;max-width:26em;margin:4em auto;text-align:center}"
                 ".button{display:block;padding:.8em;border:1px solid #888;border-radius:.5em;"
                 "text-decoration:none;color:inherit}</style></head>"
                 "<body><h1>Sign in to Wobblefen</h1>%1</body></html>")
                 .arg(links));
}

QCoro::Task<ServerResponse> AuthRoutes::startSignIn(ServerRequest request) {
    ServerResponse refusal;
    OpenIDProvider* provider = providerOf(request, &refusal);
    if (!provider)
        co_return refusal;
    const auto app = readAppSignIn(request);
    if (const auto* bad = std::get_if<ServerResponse>(&app))
        co_return *bad;
    const AppSignIn& signIn = std::get<AppSignIn>(app);

    const Limits& limits = m_context.limits;
    FlowCookie flow{provider->config().name, Pkce::makeState(), Pkce::randomToken(32),
                    Pkce::makeVerifier(),    signIn.state,      signIn.challenge};
    auto work = m_context.database.write(
        [state = flow.state, seconds = limits.signInFlowSeconds, now = m_context.clock.now()](Database& db) {
            const SnapshotClock clock(now);
            SessionStore(db, clock).startFlow(state, seconds);
        });
    co_await std::move(work);

    const QUrl target = provider->authorizationUrl(callbackUrl(flow.provider), flow.state, flow.nonce,
                                                   Pkce::challenge(flow.verifier));
    co_return withCookie(ServerResponse::redirect(target.toEncoded()),
                         flowCookieHeader(flow.encode(), limits.signInFlowSeconds));
}

QCoro::Task<ServerResponse> AuthRoutes::callback(ServerRequest request) {
    ServerResponse refusal;
    OpenIDProvider* const provider = providerOf(request, &refusal);
    if (!provider)
        co_return refusal;
    const QPointer<OpenIDProvider> providerGuard(provider);
    const Lifetime lifetime = m_context.lifetime;
    // The flow ends here whatever happens: its cookie goes.
    const QByteArray clearCookie = flowCookieHeader(QByteArray(), 0);
    const auto refuse = [clearCookie](int status, const QString& reason) {
        return withCookie(ServerResponse::error(status, reason), clearCookie);
    };

    const std::optional<FlowCookie> flow =
        FlowCookie::decode(request.cookie(kFlowCookie).value_or(QByteArray()));
    const QString state = request.queryItem(QStringLiteral("state")).value_or(QString());
    // A callback this browser did not start, one replayed, or one too late, makes no code.
    bool started = flow && flow->provider == provider->config().name && sameSecret(state, flow->state);
    if (started) {
        auto work =
            m_context.database.write([flowState = flow->state, seconds = m_context.limits.signInFlowSeconds,
                                      now = m_context.clock.now()](Database& db) {
                const SnapshotClock clock(now);
                return SessionStore(db, clock).finishFlow(flowState, seconds);
            });
        started = co_await std::move(work);
    }
    if (!started) {
        rurezLog(QStringLiteral("sign-in refused"), QStringLiteral("the callback matches no open sign-in"));
        co_return refuse(400, kFlowRefused);
    }
    if (request.queryItem(QStringLiteral("error"))) {
        co_return refuse(
            400, QStringLiteral("The sign-in was cancelled at %1").arg(provider->config().displayName()));
    }
    const QString code = request.queryItem(QStringLiteral("code")).value_or(QString());
    if (code.isEmpty())
        co_return refuse(400, kFlowRefused);

    Identity identity;
    const QString providerName = provider->config().name;
    const QString clientId = provider->config().clientId;
    // Made before the calls are awaited, as g++ 12 mishandles temporaries made within a co_await.
    const SignInClient client{request.connection, request.client};
    std::optional<ProviderError> failure;
    try {
        const QByteArray idToken =
            co_await provider->redeemCode(code, flow->verifier, callbackUrl(providerName), client);
        ensureAlive(lifetime);
        if (!providerGuard)
            throw ServerStopping();
        identity = co_await provider->verifyIdToken(idToken, flow->nonce, QStringList(clientId), client);
    } catch (const ProviderError& e) {
        failure = e;
    }
    ensureAlive(lifetime);
    if (failure)
        co_return withCookie(providerFailure(*failure, 400, kFlowRefused), clearCookie);
    auto work = m_context.database.write([providerName, identity, challenge = flow->appChallenge,
                                          seconds = m_context.limits.handoffCodeSeconds,
                                          now = m_context.clock.now()](Database& db) {
        const SnapshotClock clock(now);
        const QString accountID =
            AccountStore(db, clock).signInAccount(providerName, identity.subject, identity.email);
        return SessionStore(db, clock).createHandoffCode(accountID, challenge, seconds);
    });
    const QString handoff = co_await std::move(work);
    // Both are base64url or unreserved text and need no escaping.
    co_return withCookie(ServerResponse::redirect(handoffLocation(handoff, flow->appState)), clearCookie);
}

// A provider that posts the code back does so from its own site, and a SameSite=Lax cookie does
// not come along with a cross-site POST. It does come along with the GET this sends the browser on
// to, where the callback proper checks everything; the provider's code is worthless without the
// flow's verifier, which only that cookie holds.
QCoro::Task<ServerResponse> AuthRoutes::postedCallback(ServerRequest request) {
    ServerResponse refusal;
    if (!providerOf(request, &refusal))
        co_return refusal;
    const QUrlQuery form(QString::fromUtf8(request.body));
    QUrlQuery forward;
    for (const char* name : {"code", "state", "error"}) {
        const QString key = QString::fromLatin1(name);
        if (form.hasQueryItem(key))
            forward.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(
                                          form.queryItemValue(key, QUrl::FullyDecoded))));
    }
    QByteArray location = request.parameters.value(0).toUtf8();
    location += '?';
    location += forward.query(QUrl::FullyEncoded).toLatin1();
    ServerResponse response = ServerResponse::redirect(location);
    response.status = 303;
    co_return response;
}

ServerResponse AuthRoutes::signedIn(Database& db, const Clock& clock, const QString& accountID,
                                    qint64 sessionSeconds) {
    const SessionStore::IssuedSession session =
        SessionStore(db, clock).createSession(accountID, sessionSeconds);
    QJsonObject reply{{QStringLiteral("sessionToken"), session.token},
                      {QStringLiteral("accountID"), accountID},
                      {QStringLiteral("expiresAt"), isoDateText(session.expiresAt)}};
    if (const auto account = AccountStore(db, clock).account(accountID); account && account->email)
        reply.insert(QStringLiteral("email"), *account->email);
    return ServerResponse::json(200, reply);
}

QCoro::Task<ServerResponse> AuthRoutes::exchange(ServerRequest request) {
    const auto body = jsonObjectBody(request);
    if (const auto* bad = std::get_if<ServerResponse>(&body))
        co_return *bad;
    const QJsonObject& object = std::get<QJsonObject>(body);
    const auto code = stringMember(object, QStringLiteral("code"));
    if (const auto* bad = std::get_if<ServerResponse>(&code))
        co_return *bad;
    const auto verifier = stringMember(object, QStringLiteral("code_verifier"));
    if (const auto* bad = std::get_if<ServerResponse>(&verifier))
        co_return *bad;
    const QString codeText = std::get<std::optional<QString>>(code).value_or(QString());
    if (codeText.isEmpty())
        co_return ServerResponse::error(400, QStringLiteral("\"code\" is missing"));

    auto work = m_context.database.write(
        [codeText, verifier = std::get<std::optional<QString>>(verifier).value_or(QString()),
         seconds = m_context.limits.sessionSeconds, codeSeconds = m_context.limits.handoffCodeSeconds,
         now = m_context.clock.now()](Database& db) {
            const SnapshotClock clock(now);
            // The code is spent whatever happens next.
            const SessionStore::RedeemResult redeemed =
                SessionStore(db, clock).redeemHandoffCode(codeText, verifier, codeSeconds);
            if (redeemed.outcome != SessionStore::Redemption::redeemed)
                return ServerResponse::error(401, kCodeRefused);
            return signedIn(db, clock, redeemed.accountID, seconds);
        });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> AuthRoutes::providerSignIn(ServerRequest request) {
    ServerResponse refusal;
    OpenIDProvider* const provider = providerOf(request, &refusal);
    if (!provider)
        co_return refusal;
    const auto body = jsonObjectBody(request);
    if (const auto* bad = std::get_if<ServerResponse>(&body))
        co_return *bad;
    const auto idToken = stringMember(std::get<QJsonObject>(body), QStringLiteral("idToken"));
    if (const auto* bad = std::get_if<ServerResponse>(&idToken))
        co_return *bad;
    const QString token = std::get<std::optional<QString>>(idToken).value_or(QString());
    if (token.isEmpty())
        co_return ServerResponse::error(400, QStringLiteral("\"idToken\" is missing"));

    const QString providerName = provider->config().name;
    const Lifetime lifetime = m_context.lifetime;
    Identity identity;
    // Made before the call is awaited, as g++ 12 mishandles temporaries made within a co_await.
    const SignInClient client{request.connection, request.client};
    std::optional<ProviderError> failure;
    try {
        identity = co_await provider->verifyIdToken(token.toUtf8(), std::nullopt,
                                                    provider->config().acceptedAudiences(), client);
    } catch (const ProviderError& e) {
        failure = e;
    }
    ensureAlive(lifetime);
    if (failure) {
        co_return providerFailure(*failure, 401, QStringLiteral("The ID token was not accepted"));
    }
    auto work = m_context.database.write([providerName, identity, seconds = m_context.limits.sessionSeconds,
                                          now = m_context.clock.now()](Database& db) {
        const SnapshotClock clock(now);
        const QString accountID =
            AccountStore(db, clock).signInAccount(providerName, identity.subject, identity.email);
        return signedIn(db, clock, accountID, seconds);
    });
    co_return co_await std::move(work);
}

QCoro::Task<ServerResponse> AuthRoutes::me(ServerRequest request) {
    auto work = m_context.database.read(
        [token = request.bearerToken().value_or(QString()), now = m_context.clock.now()](Database& db) {
            const SnapshotClock clock(now);
            const std::optional<QString> accountID = SessionStore(db, clock).sessionAccount(token);
            return accountID ? AccountStore(db, clock).account(*accountID) : std::nullopt;
        });
    const std::optional<Account> account = co_await std::move(work);
    if (!account)
        co_return ServerResponse::error(401, kNotSignedIn);
    QJsonObject reply{{QStringLiteral("accountID"), account->id},
                      {QStringLiteral("createdAt"), isoDateText(account->createdAt)},
                      {QStringLiteral("providers"), QJsonArray::fromStringList(account->providers)}};
    if (account->email)
        reply.insert(QStringLiteral("email"), *account->email);
    co_return ServerResponse::json(200, reply);
}

QCoro::Task<ServerResponse> AuthRoutes::logout(ServerRequest request) {
    auto work = m_context.database.write(
        [token = request.bearerToken().value_or(QString()), now = m_context.clock.now()](Database& db) {
            const SnapshotClock clock(now);
            return SessionStore(db, clock).endSession(token);
        });
    const bool ended = co_await std::move(work);
    if (!ended)
        co_return ServerResponse::error(401, kNotSignedIn);
    co_return ServerResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
}

} // namespace wobblefen::server
