#pragma once

#include "core/Clock.h"
#include "memory/PeriodSummary.h"
#include "records/ActivitySession.h"
#include "situation/SituationSnapshot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace wobblefen {

class DailySessionStore;
class InterventionService;
class PeriodSummaryStore;
class ReferenceMemoryStore;
class SettingsStore;

// Builds the situation the chat engine is given at every turn: who and where the companion is,
// what is in front, its latest proactive messages, school deadlines, calendar items and app data
// folders, and with memory on the day's session, open intentions and the memory indexes. Built
// afresh on each call from the stores. GUI-thread object; every reference must outlive it.
class SituationBuilder {
public:
    struct Sources {
        const SettingsStore& settings;
        // The open activity session, if any.
        std::function<std::optional<ActivitySession>()> currentSession;
        const InterventionService& interventions;
        const ReferenceMemoryStore& reference;
        const DailySessionStore& sessions;
        const PeriodSummaryStore& summaries;
        // The Canvas API token (keyring first, then the environment).
        std::function<QCoro::Task<std::optional<QString>>()> canvasToken;
        // Gives the time of each build and the zone dates are shown in.
        const Clock& clock;
    };

    static constexpr int kProactiveRecords = 3;
    static constexpr int kProactiveMessageCharacters = 80;
    static constexpr int kSummaryCharacters = 160;

    explicit SituationBuilder(Sources sources);

    // The whole snapshot; the only wait is for the Canvas token. Never throws.
    QCoro::Task<SituationSnapshot> build() const;
    // Everything but `canvasConnected` (left false), as of `now`.
    SituationSnapshot snapshot(const QDateTime& now) const;

    // "mouse (original color scheme)": the form the user sees.
    static QString formText(const QString& storedMascot, const QString& storedColorScheme);

private:
    QStringList summaryLines(const QDateTime& now) const;
    QString sessionInfo() const;
    // `days`: the daily summaries, earliest first.
    QString unfinishedIntent(const QList<PeriodSummary>& days) const;
    QString referenceTOC() const;
    QString chronologicalIndex(const QList<PeriodSummary>& days) const;

    Sources m_sources;
};

} // namespace wobblefen
