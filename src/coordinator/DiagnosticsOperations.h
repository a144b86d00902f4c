#pragma once

#include "coordinator/DiagnosticsInfo.h"
#include "core/Environment.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

namespace wobblefen {

class ActivityTracker;
class AuthService;
class CalendarService;
class CanvasService;
class ChatService;
class Clock;
class DailySessionStore;
class GoogleClassroomService;
class InterventionService;
class LibrarianService;
class MemoryToolExecutor;
class ObservationStore;
class PeriodSummaryStore;
class PermissionProviding;
class RuleStore;
class SessionRolloverService;
class SettingsStore;
class SyncService;
class UsageCounter;
struct MigrationReport;

// The diagnostics record: what the companion sees, decides and uses, rebuilt as the last step of
// every refresh and every poll. Every field is read from its owner as it stands and written as
// display text. Owns the published record and the builds' in-flight state. GUI-thread object.
class DiagnosticsOperations final : public QObject {
    Q_OBJECT
public:
    // The newest proactive message is shown up to this many characters, each latest summary up to
    // this many.
    static constexpr int kDiagnosticsInterventionCharacters = 120;
    static constexpr int kDiagnosticsSummaryCharacters = 80;

    // Two figures the refresh has just published, read again at each build instead of computed anew.
    struct RefreshFigures {
        int memoryTokenEstimate = 0;
        int tocPathCount = 0;
    };
    // The owners the record is read from; each must outlive this object.
    struct Sources {
        std::function<Environment()> environment;
        const Clock& clock;
        SettingsStore& settings;
        AuthService& auth;
        ActivityTracker& activity;
        RuleStore& rules;
        InterventionService& interventions;
        ChatService& chat;
        PermissionProviding& permissions;
        LibrarianService& librarian;
        UsageCounter& usage;
        DailySessionStore& sessions;
        ObservationStore& observations;
        PeriodSummaryStore& summaries;
        SessionRolloverService& rollover;
        MemoryToolExecutor& toolExecutor;
        const MigrationReport& migrationReport;
        CalendarService& calendar;
        SyncService& cloudSync;
        CanvasService& canvas;
        GoogleClassroomService& classroom;
        std::function<RefreshFigures()> refreshFigures;
    };

    // How a build learns which tokens exist: a refresh asks the keyring afresh; the poll goes by
    // the last answer (the keyring answers over D-Bus, and a locked one may prompt), and asks only
    // when there is none yet.
    enum class TokenRead { fresh, lastKnown };

    explicit DiagnosticsOperations(Sources sources, QObject* parent = nullptr);

    // The record of the last finished build; the placeholder before the first refresh.
    const DiagnosticsInfo& diagnostics() const { return m_diagnostics; }
    // Whether a record is being built. Rebuilds asked for meanwhile are folded into one more build,
    // for the latest of their times, once it is done.
    bool isBuilding() const { return m_building; }
    void rebuild(const QDateTime& now, TokenRead tokens = TokenRead::fresh);
    // Reads every owner, the keyring's three tokens at once when it asks them, and writes each
    // field's text; changes nothing but the tokens it learnt of, and never throws.
    QCoro::Task<DiagnosticsInfo> buildDiagnostics(QDateTime now, TokenRead tokens);

Q_SIGNALS:
    // A build ended with a record unlike the published one.
    void diagnosticsChanged();

private:
    // Which of the three tokens the keyring (or the environment) held at the last read.
    struct TokensPresent {
        bool canvas = false;
        bool classroom = false;
        bool session = false;
    };

    QCoro::Task<void> runBuilds(QDateTime now, TokenRead tokens);

    Sources m_sources;
    DiagnosticsInfo m_diagnostics = DiagnosticsInfo::placeholder();
    bool m_building = false;
    std::optional<QDateTime> m_pendingAt;
    // Whether a build folded into the pending one asked the keyring afresh.
    bool m_pendingFresh = false;
    std::optional<TokensPresent> m_tokens;
};

} // namespace wobblefen
