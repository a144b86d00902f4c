#pragma once

#include "records/MarketConfig.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace wobblefen {

// What a check for updates found.
struct UpdateCheckResult {
    enum class Kind { upToDate, available, failed };
    Kind kind = Kind::upToDate;
    QString version;   // the newest release, for people (available)
    QUrl downloadPage; // where to get it (available)
    QString error;     // why the check failed (failed)
    bool operator==(const UpdateCheckResult&) const = default;
};

// Checks the deployment's update feed against this build's version when the user asks. It only
// reads the feed: a newer release is offered as the download page to open, nothing is downloaded
// or run. The feed must be https (or loopback); the answer is bounded and times out.
class UpdateChecker final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);

    UpdateChecker(MarketConfig market, QString currentVersion, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Never throws; one check at a time (a second call while one runs gives the same answer).
    QCoro::Task<UpdateCheckResult> check();
    bool isChecking() const { return m_checking; }

private:
    QCoro::Task<UpdateCheckResult> fetchAndCompare();

    MarketConfig m_market;
    QString m_currentVersion;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_checking = false;
};

} // namespace wobblefen
