#pragma once

#include "core/Environment.h"
#include "records/JSONFileStore.h"
#include "records/KeychainHelper.h"
#include "records/LibrarianModelConfig.h"
#include "records/MainModelConfig.h"
#include "records/VovSettings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace wobblefen {

// Owns the one live VovSettings and its file "settings.json", and answers what comes from outside
// that file: API keys and model configurations from the environment, and the Canvas and Classroom
// tokens (keyring first, then the environment). Lives on the GUI thread.
//
// A key or token is only ever handed out for the endpoint it was configured for, and only when
// that endpoint is https (plain http to a loopback host is allowed for local servers); otherwise
// it is withheld, once logged, and listed by configurationProblems(). A direct lane without a key
// of its own borrows the main key and, with it, the main lane's endpoint (and, away from the
// default endpoint, the main model when it names no model of its own).
class SettingsStore final : public QObject {
    Q_OBJECT

public:
    // The OpenAI-compatible endpoint used when no base URL is configured.
    static const QString kDefaultEndpoint;
    static const QString kDefaultProvider;
    static const QString kDefaultLibrarianModelID;
    static constexpr int kModelMaxOutputTokens = 1024;
    static constexpr double kLibrarianTemperature = 0.2;
    static constexpr int kLibrarianMaxOutputTokens = 1200;

    // With an empty `directory` the store keeps its settings in memory only.
    // `clock` must outlive the store.
    SettingsStore(const QString& directory, std::shared_ptr<KeychainHelper> keychain,
                  const Clock& clock = Clock::system(), QObject* parent = nullptr);

    const VovSettings& settings() const { return m_settings; }
    // Runs `change` on the settings and writes the whole file, whether or not anything changed;
    // a failed write is logged and the change kept in memory.
    void update(const std::function<void(VovSettings&)>& change);

    // Paused indefinitely, or until a moment later than `at`.
    bool isPaused(const QDateTime& at) const;

    std::optional<QString> mainAPIKey(const Environment& environment) const;
    std::optional<QString> librarianAPIKey(const Environment& environment) const;
    std::optional<QString> memeAPIKey(const Environment& environment) const;
    std::optional<QString> visionAPIKey(const Environment& environment) const;

    QCoro::Task<std::optional<QString>> canvasAPIToken(Environment environment) const;
    QCoro::Task<std::optional<QString>> classroomAccessToken(Environment environment) const;
    // A token with characters is stored in the keyring; none, or an empty one, removes it.
    QCoro::Task<void> setCanvasAPIToken(std::optional<QString> token) const;
    QCoro::Task<void> setClassroomAccessToken(std::optional<QString> token) const;

    // CANVAS_BASE_URL only while the stored URL is still the default: a URL the user set wins.
    QString resolvedCanvasBaseURL(const Environment& environment) const;

    MainModelConfig resolvedMainModel(const Environment& environment) const;
    std::optional<MainModelConfig> resolvedVisionModel(const Environment& environment) const;
    LibrarianModelConfig resolvedLibrarianModel(const Environment& environment) const;
    LibrarianModelConfig resolvedMemeModel(const Environment& environment) const;

    // Why configured keys or tokens are being withheld, one sentence each; empty when none are.
    QStringList configurationProblems(const Environment& environment) const;

Q_SIGNALS:
    // After every update(), whether or not anything changed.
    void changed();

private:
    struct Endpoint {
        QString name; // The setting or variable the URL came from
        QString url;
    };

    Endpoint mainEndpoint(const Environment& environment) const;
    Endpoint visionEndpoint(const Environment& environment) const;
    // The librarian's or the meme classifier's endpoint, by whether `keyVariable`, its own key, is set.
    Endpoint helperEndpoint(const Environment& environment, const QString& keyVariable) const;
    LibrarianModelConfig helperModel(const Environment& environment, const QString& keyVariable) const;
    Endpoint canvasEndpoint(const Environment& environment) const;
    // The key, or nothing when there is none or its endpoint may not be sent one.
    std::optional<QString> keyFor(const Endpoint& endpoint, std::optional<QString> key) const;
    // A lane's own key, else the main key when the lane talks to the main lane's endpoint.
    std::optional<QString> laneKey(const Environment& environment, const QString& variable,
                                   const Endpoint& endpoint) const;
    bool mayReceiveSecret(const Endpoint& endpoint) const;

    std::optional<JSONFileStore> m_file;
    std::shared_ptr<KeychainHelper> m_keychain;
    VovSettings m_settings;
    mutable QSet<QString> m_loggedProblems;
};

} // namespace wobblefen
